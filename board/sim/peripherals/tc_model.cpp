#include "board/sim/peripherals/tc_model.h"

#include <algorithm>

#include "board/sim/host/virtual_board.h"

namespace board::sim {

namespace {
// Offsets in the COUNT16 register block.
constexpr std::uint32_t kCtrla = 0x00;
constexpr std::uint32_t kIntenclr = 0x08;
constexpr std::uint32_t kIntenset = 0x09;
constexpr std::uint32_t kIntflag = 0x0A;
constexpr std::uint32_t kWave = 0x0C;
constexpr std::uint32_t kSyncbusy = 0x10;
constexpr std::uint32_t kCount = 0x14;
constexpr std::uint32_t kCc0 = 0x1C;

constexpr std::uint32_t kSwrst = 1u << 0;
constexpr std::uint32_t kEnable = 1u << 1;
constexpr std::uint32_t kPrescalerPos = 8;
constexpr std::uint32_t kPrescalerMask = 7u << kPrescalerPos;
constexpr std::uint32_t kCtrlaWritable = 0x00330FFCu;  // every field but SWRST/ENABLE
constexpr std::uint8_t kMc0 = 1u << 4;
constexpr std::uint8_t kFlagsMask = 0x33;  // OVF, ERR, MC0, MC1
constexpr std::uint8_t kWavegenMask = 3;
constexpr std::uint8_t kMfrq = 1;
constexpr std::uint32_t kSyncSwrst = 1u << 0;
constexpr std::uint32_t kSyncEnable = 1u << 1;
constexpr std::uint32_t kSyncCc0 = 1u << 6;

constexpr std::uint32_t kDivisors[8] = {1, 2, 4, 8, 16, 64, 256, 1024};
}  // namespace

void TcCounter::reset() {
  ctrla_ = 0;
  intenset_ = 0;
  intflag_ = 0;
  wave_ = 0;
  cc0_ = 0;
  sync_until_ = 0;
  sync_bits_ = 0;
  sync_busy_read_ = ~std::uint64_t{0};
  running_ = false;
  next_match_ = kNever;
  matches_ = 0;
  lost_ticks_ = 0;
  flag_set_at_ = 0;
  longest_wait_ = 0;
  update_request();
}

void TcCounter::update_request() { board_.interrupts().set_line(irq_, (intenset_ & intflag_ & kFlagsMask) != 0); }

std::uint32_t TcCounter::top() const { return (wave_ & kWavegenMask) == kMfrq ? cc0_ : 0xFFFFu; }

Cycles TcCounter::period_cycles() const {
  return Cycles{top() + 1} * kDivisors[(ctrla_ & kPrescalerMask) >> kPrescalerPos];
}

void TcCounter::update_running() {
  const bool run = (ctrla_ & kEnable) != 0 && gclk_.channel_on(channel_);
  if (run == running_) return;
  running_ = run;
  const Cycles now = board_.now();
  if (run) {
    period_start_ = now;
    // The match comes when the counter reaches CC0; counting from 0 that is
    // CC0 + 1 counter clocks into the period in MFRQ, the wrap itself.
    const Cycles divisor = kDivisors[(ctrla_ & kPrescalerMask) >> kPrescalerPos];
    next_match_ = now + (Cycles{cc0_} + 1) * divisor;
  } else {
    next_match_ = kNever;
  }
  board_.reschedule();
}

std::uint16_t TcCounter::count_now() const {
  if (!running_) return 0;
  const Cycles divisor = kDivisors[(ctrla_ & kPrescalerMask) >> kPrescalerPos];
  return static_cast<std::uint16_t>(((board_.now() - period_start_) / divisor) % (top() + 1));
}

void TcCounter::on_event(Cycles now) {
  ++matches_;
  if ((intflag_ & kMc0) != 0) {
    if ((intenset_ & kMc0) != 0) ++lost_ticks_;
  } else {
    flag_set_at_ = now;
  }
  intflag_ |= kMc0;
  next_match_ = now + period_cycles();
  update_request();
}

std::uint32_t TcCounter::read(std::uint32_t offset, unsigned) {
  const Cycles now = board_.now();
  switch (offset) {
    case kCtrla: {
      std::uint32_t v = ctrla_;
      if ((sync_bits_ & kSyncSwrst) != 0 && now < sync_until_) v |= kSwrst;
      return v;
    }
    case kIntenclr:
    case kIntenset: return intenset_;
    case kIntflag: return intflag_;
    case kWave: return wave_;
    case kSyncbusy:
      board_.wait_if_polled(sync_until_, sync_busy_read_);
      return board_.now() < sync_until_ ? sync_bits_ : 0;
    case kCount: return count_now();
    case kCc0: return cc0_;
    default: return 0;
  }
}

void TcCounter::write(std::uint32_t offset, unsigned, std::uint32_t value) {
  const Cycles now = board_.now();
  auto start_sync = [&](std::uint32_t bits) {
    sync_bits_ = (now < sync_until_ ? sync_bits_ : 0) | bits;
    sync_until_ = now + cycles(Timing::TcSync);
  };
  switch (offset) {
    case kCtrla:
      if ((value & kSwrst) != 0) {
        reset();
        start_sync(kSyncSwrst);
        update_running();
        return;
      }
      // The other fields are enable-protected: written only while disabled.
      if ((ctrla_ & kEnable) == 0) ctrla_ = (ctrla_ & ~kCtrlaWritable) | (value & kCtrlaWritable);
      if (((ctrla_ ^ value) & kEnable) != 0) {
        ctrla_ = (ctrla_ & ~kEnable) | (value & kEnable);
        start_sync(kSyncEnable);
      }
      update_running();
      return;
    case kIntenclr:
      intenset_ &= static_cast<std::uint8_t>(~value);
      update_request();
      return;
    case kIntenset:
      intenset_ |= static_cast<std::uint8_t>(value & kFlagsMask);
      update_request();
      return;
    case kIntflag:
      if ((intflag_ & value & kMc0) != 0) longest_wait_ = std::max(longest_wait_, now - flag_set_at_);
      intflag_ &= static_cast<std::uint8_t>(~value);
      update_request();
      return;
    case kWave:
      if ((ctrla_ & kEnable) == 0) wave_ = static_cast<std::uint8_t>(value & kWavegenMask);
      return;
    case kCc0:
      cc0_ = static_cast<std::uint16_t>(value);
      start_sync(kSyncCc0);
      return;
    default: return;
  }
}

}  // namespace board::sim
