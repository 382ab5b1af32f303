#include "board/sim/parts/accelerometer.h"

#include <algorithm>
#include <cmath>

namespace board::sim {

namespace {
constexpr std::uint8_t kBwRateReset = 0x0A;  // 100 Hz
constexpr double kOffsetGPerLsb = 0.015625;  // OFSx: 15.6 mg a count
constexpr unsigned kFastestRateCode = 0x0F;  // 3200 Hz
constexpr unsigned kLsbZeroFromCode = 0x0E;  // 1600 and 3200 Hz

// Bits that exist in each writable register; the others read 0.
std::uint8_t writable_mask(std::uint8_t reg) {
  switch (reg) {
    case Accelerometer::TAP_AXES: return 0x0F;
    case Accelerometer::BW_RATE: return 0x1F;
    case Accelerometer::POWER_CTL: return 0x3F;
    case Accelerometer::DATA_FORMAT: return 0xEF;
    case Accelerometer::INT_SOURCE:
    case Accelerometer::ACT_TAP_STATUS: return 0x00;
    default: break;
  }
  if (reg >= Accelerometer::THRESH_TAP && reg <= Accelerometer::DATA_FORMAT) return 0xFF;
  if (reg == Accelerometer::FIFO_CTL) return 0xFF;
  return 0x00;  // DEVID, reserved, data registers, FIFO_STATUS, unused
}
}  // namespace

Accelerometer::Accelerometer() : source_(std::make_unique<RestSource>()) { power_on(0); }

void Accelerometer::power_on(Cycles) {
  // A part that held the bus lets go once it loses its supply.
  hang_from_ = hang_until_ = kNever;
  regs_.fill(0);
  regs_[DEVID] = kDevId;
  regs_[BW_RATE] = kBwRateReset;
  pointer_ = 0;
  took_data_ = false;
  head_ = 0;
  count_ = 0;
  output_ = {};
  data_ready_ = false;
  overrun_ = false;
  next_sample_ = kNever;
  steady_kept_ = false;
  update_format();
  period_ = cycles(Timing::AccelPeriod3200) << (kFastestRateCode - (regs_[BW_RATE] & kRateCode));
}

void Accelerometer::set_source(std::unique_ptr<SignalSource> source) {
  source_ = source ? std::move(source) : std::make_unique<RestSource>();
  steady_kept_ = false;
}

// ---- Faults ----------------------------------------------------------------------

void Accelerometer::set_absent(Cycles from, Cycles until) { absent_.push_back({from, until}); }

void Accelerometer::set_off_bus(Cycles from, Cycles until) { absent_.push_back({from, until, true}); }

void Accelerometer::short_reads(std::size_t bytes, unsigned transfers) {
  short_bytes_ = bytes;
  short_transfers_ = transfers;
}

void Accelerometer::hang_bus(Cycles from, Cycles until) {
  hang_from_ = from;
  hang_until_ = until;
}

void Accelerometer::clear_faults() {
  absent_.clear();
  short_transfers_ = 0;
  hang_from_ = hang_until_ = kNever;
}

const Accelerometer::Span* Accelerometer::absence(Cycles now) const {
  for (const Span& s : absent_)
    if (now >= s.from && now < s.until) return &s;
  return nullptr;
}

bool Accelerometer::present(Cycles now) const { return absence(now) == nullptr; }

bool Accelerometer::drives_int1(Cycles now) const {
  const Span* s = absence(now);
  return s == nullptr || s->int1_wired;
}

// ---- Sampling ----------------------------------------------------------------------

void Accelerometer::update_format() {
  const std::uint8_t f = regs_[DATA_FORMAT];
  const unsigned range = f & kRange;
  const bool full = (f & kFullRes) != 0;
  // Full resolution keeps 256 counts to the g and widens the word with the
  // range (10 to 13 bits); the fixed 10-bit mode halves the scale instead.
  const unsigned bits = full ? 10 + range : 10;
  counts_per_g_ = full ? 256.0 : 256.0 / static_cast<double>(1u << range);
  min_count_ = -(std::int32_t{1} << (bits - 1));
  max_count_ = (std::int32_t{1} << (bits - 1)) - 1;
  left_shift_ = (f & kJustify) != 0 ? 16 - bits : 0;
  // At 1600 and 3200 Hz the word's lowest bit is always 0 in full resolution
  // and in the 10-bit +-2 g mode.
  clear_lsb_ = (regs_[BW_RATE] & kRateCode) >= kLsbZeroFromCode && (full || range == 0);
}

void Accelerometer::update_rate(Cycles now) {
  period_ = cycles(Timing::AccelPeriod3200) << (kFastestRateCode - (regs_[BW_RATE] & kRateCode));
  if (measuring()) next_sample_ = now + period_;
}

Accelerometer::Sample Accelerometer::measure(Cycles t) {
  if (!source_->constant()) return quantise(t);
  if (!steady_kept_) {
    steady_ = quantise(t);
    steady_kept_ = true;
  }
  Sample s = steady_;
  s.time = t;
  return s;
}

Accelerometer::Sample Accelerometer::quantise(Cycles t) const {
  const Vec3 g = source_->at(t);
  auto word = [this](double value, std::uint8_t ofs_reg) {
    value += static_cast<std::int8_t>(regs_[ofs_reg]) * kOffsetGPerLsb;
    // Rounded half up: the floor of x. Clipped at the ends of the range,
    // never rolled over (a NaN reads as the lowest count). Inside the range
    // the floor is the truncation, one less for a negative x with a
    // fraction: exact, and without a call into the maths library.
    const double x = value * counts_per_g_ + 0.5;
    std::int32_t v;
    if (!(x >= min_count_)) {
      v = min_count_;
    } else if (x >= max_count_ + 1.0) {
      v = max_count_;
    } else {
      v = static_cast<std::int32_t>(x);
      if (v > x) --v;
    }
    if (clear_lsb_) v &= ~std::int32_t{1};
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(static_cast<std::uint32_t>(v) << left_shift_));
  };
  return {word(g.x, OFSX), word(g.y, OFSY), word(g.z, OFSZ), t};
}

void Accelerometer::store(const Sample& s) {
  switch (mode()) {
    case FifoMode::Bypass:
      if (data_ready_) {
        overrun_ = true;
        ++stats_.dropped;
      }
      output_ = s;
      data_ready_ = true;
      return;
    case FifoMode::Fifo:
      if (count_ == kFifoDepth) {
        overrun_ = true;
        ++stats_.dropped;
        return;
      }
      break;
    case FifoMode::Stream:
    case FifoMode::Trigger:
      if (count_ == kFifoDepth) {
        head_ = (head_ + 1) % kFifoDepth;
        --count_;
        overrun_ = true;
        ++stats_.dropped;
      }
      break;
  }
  fifo_[(head_ + count_) % kFifoDepth] = s;
  ++count_;
}

void Accelerometer::take_samples(Cycles now) {
  std::uint64_t due = (now - next_sample_) / period_ + 1;
  stats_.produced += due;
  const FifoMode m = mode();
  // Only the samples the part would keep are measured: in FIFO mode those
  // that fit, in stream mode the newest 32, in bypass the newest one.
  std::uint64_t keep = m == FifoMode::Fifo ? kFifoDepth - count_ : m == FifoMode::Bypass ? 1 : kFifoDepth;
  keep = std::min(keep, due);
  const std::uint64_t skipped = due - keep;
  if (skipped > 0) {
    overrun_ = true;
    stats_.dropped += skipped;
    if (m == FifoMode::Fifo) {
      // The kept ones come first; the rest find the FIFO full.
      for (std::uint64_t i = 0; i < keep; ++i, next_sample_ += period_) store(measure(next_sample_));
      next_sample_ += skipped * period_;
      return;
    }
    // Stream and bypass: the newest ones push out everything older.
    if (m == FifoMode::Bypass) {
      if (data_ready_) ++stats_.dropped;
      data_ready_ = false;
    } else {
      stats_.dropped += count_;
      count_ = 0;
      head_ = 0;
    }
    next_sample_ += skipped * period_;
  }
  for (std::uint64_t i = 0; i < keep; ++i, next_sample_ += period_) store(measure(next_sample_));
}

std::size_t Accelerometer::fifo_entries(Cycles now) {
  catch_up(now);
  return mode() == FifoMode::Bypass ? 0 : count_;
}

// ---- Registers ----------------------------------------------------------------------

std::uint8_t Accelerometer::int_source() const {
  const std::size_t entries = mode() == FifoMode::Bypass ? 0 : count_;
  const std::size_t watermark = regs_[FIFO_CTL] & kSamples;
  std::uint8_t src = 0;
  // In bypass the data registers hold the newest sample; in the FIFO modes
  // data is ready while the FIFO holds any.
  if (mode() == FifoMode::Bypass ? data_ready_ : entries > 0) src |= kDataReady;
  // Samples 0 sets Watermark at once, in every mode (hence the reset value).
  if (entries >= watermark) src |= kWatermark;
  if (overrun_) src |= kOverrun;
  return src;
}

const Accelerometer::Sample& Accelerometer::data_registers() const {
  return mode() != FifoMode::Bypass && count_ > 0 ? fifo_[head_] : output_;
}

std::uint8_t Accelerometer::register_value(std::uint8_t reg) const {
  if (reg >= DATAX0 && reg <= DATAZ1) {
    const Sample& s = data_registers();
    const std::int16_t words[] = {s.x, s.y, s.z};
    const auto w = static_cast<std::uint16_t>(words[(reg - DATAX0) / 2]);
    return static_cast<std::uint8_t>((reg - DATAX0) % 2 == 0 ? w : w >> 8);
  }
  if (reg == INT_SOURCE) return int_source();
  if (reg == FIFO_STATUS) return static_cast<std::uint8_t>(mode() == FifoMode::Bypass ? 0 : count_);
  return reg < regs_.size() ? regs_[reg] : 0;
}

void Accelerometer::write_register(std::uint8_t reg, std::uint8_t value, Cycles now) {
  const std::uint8_t mask = writable_mask(reg);
  if (mask == 0) return;
  value &= mask;
  steady_kept_ = false;  // an offset, the format or the rate may change the words
  switch (reg) {
    case POWER_CTL: {
      const bool was = measuring();
      regs_[reg] = value;
      if (!was && measuring()) next_sample_ = now + cycles(Timing::AccelTurnOn) + period_;
      if (was && !measuring()) next_sample_ = kNever;  // standby keeps FIFO and data registers
      return;
    }
    case BW_RATE:
      regs_[reg] = value;
      update_format();
      update_rate(now);
      return;
    case DATA_FORMAT:
      regs_[reg] = value;
      update_format();
      return;
    case FIFO_CTL:
      regs_[reg] = value;
      if (mode() == FifoMode::Bypass) {
        count_ = 0;
        head_ = 0;
      }
      return;
    default:
      regs_[reg] = value;
      return;
  }
}

std::uint8_t Accelerometer::peek(std::uint8_t reg, Cycles now) {
  catch_up(now);
  return register_value(reg);
}

bool Accelerometer::int1(Cycles now) {
  catch_up(now);
  const std::uint8_t mapped_to_int1 = static_cast<std::uint8_t>(~regs_[INT_MAP]);
  const bool asserted = (int_source() & regs_[INT_ENABLE] & mapped_to_int1) != 0;
  return (regs_[DATA_FORMAT] & kIntInvert) != 0 ? !asserted : asserted;
}

// ---- Bus ------------------------------------------------------------------------------

bool Accelerometer::write_byte(std::uint8_t byte, bool first, Cycles now) {
  catch_up(now);
  // The first byte sets the register pointer; data bytes follow it.
  if (first)
    pointer_ = byte;
  else
    write_register(pointer_++, byte, now);
  return true;
}

std::size_t Accelerometer::write(const std::uint8_t* data, std::size_t count, Cycles now) {
  for (std::size_t i = 0; i < count; ++i) write_byte(data[i], i == 0, now);
  end_transfer(now);
  return count;
}

void Accelerometer::pop(Cycles now) {
  const Sample* taken = nullptr;
  if (mode() == FifoMode::Bypass) {
    if (!data_ready_) return;
    data_ready_ = false;
    taken = &output_;
  } else {
    if (count_ == 0) return;
    output_ = fifo_[head_];
    head_ = (head_ + 1) % kFifoDepth;
    --count_;
    taken = &output_;
  }
  // The read removed the condition that set Overrun.
  overrun_ = false;
  ++stats_.popped;
  const Cycles age = now - taken->time;
  stats_.age_sum += age;
  stats_.age_max = std::max(stats_.age_max, age);
}

void Accelerometer::begin_read(Cycles now) {
  catch_up(now);
  read_limit_ = ~std::size_t{0};
  read_given_ = 0;
  data_bytes_ = 0;
  const bool starts_in_data = pointer_ >= DATAX0 && pointer_ <= DATAZ1;
  if (starts_in_data && short_transfers_ > 0) {
    read_limit_ = short_bytes_;
    --short_transfers_;
  }
  // The six data bytes of one transfer come from one sample.
  snapshot_ = data_registers();
  const std::int16_t words[] = {snapshot_.x, snapshot_.y, snapshot_.z};
  for (std::size_t i = 0; i < snapshot_bytes_.size(); ++i) {
    const auto w = static_cast<std::uint16_t>(words[i / 2]);
    snapshot_bytes_[i] = static_cast<std::uint8_t>(i % 2 == 0 ? w : w >> 8);
  }
}

std::optional<std::uint8_t> Accelerometer::read_byte(bool first, Cycles now) {
  if (first) begin_read(now);
  if (read_given_ >= read_limit_) return std::nullopt;
  ++read_given_;
  const std::uint8_t reg = pointer_++;
  if (reg >= DATAX0 && reg <= DATAZ1) [[likely]] {
    took_data_ = true;
    ++data_bytes_;
    return snapshot_bytes_[reg - DATAX0];
  }
  return other_byte(reg);
}

std::uint8_t Accelerometer::other_byte(std::uint8_t reg) {
  read_int_source_ = read_int_source_ || reg == INT_SOURCE;
  return register_value(reg);
}

void Accelerometer::end_transfer(Cycles now) {
  const bool took_data = took_data_;
  const bool read_int_source = read_int_source_;
  took_data_ = false;
  read_int_source_ = false;
  if (took_data) {
    catch_up(now);
    for (ReadListener* l : listeners_) l->data_read(snapshot_, data_bytes_, now);
    pop(now);
  }
  if (read_int_source)
    for (ReadListener* l : listeners_) l->int_source_read(now);
}

std::size_t Accelerometer::read(std::uint8_t* data, std::size_t count, Cycles now) {
  std::size_t n = 0;
  for (; n < count; ++n) {
    const auto byte = read_byte(n == 0, now);
    if (!byte) break;
    data[n] = *byte;
  }
  end_transfer(now);
  return n;
}

}  // namespace board::sim
