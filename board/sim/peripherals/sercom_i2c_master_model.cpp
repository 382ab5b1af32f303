#include "board/sim/peripherals/sercom_i2c_master_model.h"

#include <chip/saml21e17b.h>

#include "board/sim/peripherals/chip.h"
#include "board/sim/peripherals/port_model.h"
#include "board/sim/peripherals/sercom_offsets.h"
#include "board/sim/peripherals/sercom_pads.h"
#include "board/sim/host/virtual_board.h"

namespace board::sim {

namespace {
using namespace sercom;

constexpr std::uint8_t kMb = SERCOM_I2CM_INT_MB;
constexpr std::uint8_t kSb = SERCOM_I2CM_INT_SB;
constexpr std::uint8_t kError = SERCOM_I2CM_INT_ERROR;
constexpr std::uint16_t kErrors = SERCOM_I2CM_STATUS_BUSERR | SERCOM_I2CM_STATUS_ARBLOST | SERCOM_I2CM_STATUS_LOWTOUT;
constexpr std::uint16_t kIdle = 1;
constexpr std::uint16_t kOwner = 2;
constexpr std::uint16_t kBusy = 3;
// Bits of the phases: START and the address byte with its acknowledge, a
// data byte with its acknowledge, the master's acknowledge, STOP.
constexpr unsigned kAddressBits = 1 + 9;
constexpr unsigned kByteBits = 9;
constexpr Cycles kSyncCycles = cycles(Timing::SercomSync);

using Layout = ::SercomI2cm;
// The master's block: CTRLA SWRST 0, ENABLE 1, MODE 4:2, RUNSTDBY 7, PINOUT
// 16, SDAHOLD 21:20, MEXTTOEN 22, SEXTTOEN 23, SPEED 25:24, SCLSM 27,
// INACTOUT 29:28, LOWTOUTEN 30; CTRLB SMEN 8, QCEN 9, CMD 17:16, ACKACT 18.
constexpr RegisterRow kRows[] = {
    KORVALT_ROW(Layout, CTRLA, 0, 0x7BF1009Fu),
    KORVALT_ROW(Layout, CTRLB, 0, 0x00070300u),
    KORVALT_ROW(Layout, BAUD, 0, 0xFFFFFFFFu),
    KORVALT_ROW(Layout, INTENCLR, 0, kMb | kSb | kError),
    KORVALT_ROW(Layout, INTENSET, 0, kMb | kSb | kError),
    KORVALT_ROW(Layout, INTFLAG, 0, kMb | kSb | kError),
    KORVALT_ROW(Layout, STATUS, 0, 0x07F7),
    KORVALT_ROW(Layout, SYNCBUSY, 0, 0x07),
    KORVALT_ROW(Layout, ADDR, 0, 0x00FFE7FFu),
    KORVALT_ROW(Layout, DATA, 0, 0xFF),
    KORVALT_ROW(Layout, DBGCTRL, 0, 0x01, Modelled::NotModelled),
};
static_assert(rows_sound(kRows, SERCOM_BLOCK_SIZE));
constexpr BitMasks<SERCOM_BLOCK_SIZE> kBits{kRows};
}  // namespace

std::span<const RegisterRow> SercomI2cMaster::rows() { return kRows; }

void SercomI2cMaster::update_line() {
  board_.interrupts().set_line(wiring_.irq, (intflag_ & intenset_) != 0);
}

SercomI2cMaster::SercomI2cMaster(VirtualBoard& board, const GclkModel& gclk, const MclkModel& mclk, const Port& port,
                                 I2cBus& bus, I2cWiringModel wiring)
    : board_(board), gclk_(gclk), mclk_(mclk), port_(port), bus_(bus), wiring_(wiring) {
  const auto s = static_cast<std::uint8_t>(wiring_.sercom);
  sda_function_ = function_to(static_cast<std::uint8_t>(wiring_.sda_port), s, 0).value_or(0xFF);
  scl_function_ = function_to(static_cast<std::uint8_t>(wiring_.scl_port), s, 1).value_or(0xFF);
}

void SercomI2cMaster::reset() {
  ctrla_ = 0;
  ctrlb_ = 0;
  baud_ = 0;
  intenset_ = 0;
  intflag_ = 0;
  status_ = 0;
  busstate_ = 0;
  addr_ = 0;
  data_ = 0;
  phase_end_ = kNever;
  sysop_until_ = 0;
  sync_.reset();
  awaiting_command_ = false;
  target_ = nullptr;
  reading_ = false;
  logged_ = true;
  clocks_seen_ = ~0ull;  // CTRLA and BAUD cleared
}

void SercomI2cMaster::refresh() const {
  clocks_seen_ = gclk_.epoch() + mclk_.epoch();
  const std::uint32_t f = gclk_.channel_hz(GCLK_PCH_SERCOM0_CORE + wiring_.sercom);
  running_ = (ctrla_ & SERCOM_CTRLA_ENABLE) != 0 &&
             (ctrla_ & SERCOM_CTRLA_MODE_Msk) == SERCOM_CTRLA_MODE_I2C_MASTER &&
             mclk_.apbc_on(mclk_apbcmask_sercom(wiring_.sercom)) && f != 0;
  const Cycles clocks = 10 + 2 * Cycles{baud_ & SERCOM_I2CM_BAUD_BAUD_Msk};
  bit_ = f != 0 ? (clocks * kCpuHz + f / 2) / f : 0;
}

Cycles SercomI2cMaster::bit_cycles() const {
  running();  // brings bit_ up to the clocks
  return bit_;
}

bool SercomI2cMaster::pads_routed() const {
  if (port_.routing_version() != routing_seen_) {
    routing_seen_ = port_.routing_version();
    // Two-wire mode: SDA on PAD0, SCL on PAD1.
    routed_ = port_.routed(wiring_.sda_port, sda_function_) && port_.routed(wiring_.scl_port, scl_function_);
  }
  return routed_;
}

bool SercomI2cMaster::scl_high(Cycles now) const { return !bus_.held(now); }

void SercomI2cMaster::begin_phase(Cycles length, std::uint8_t flags, std::uint16_t status) {
  phase_end_ = length == kNever ? kNever : board_.now() + length;
  phase_flags_ = flags;
  phase_status_ = status;
  if (intenset_ != 0) [[unlikely]] {
    update_line();  // the flags cleared for the new phase
    board_.reschedule();
  }
}

inline void SercomI2cMaster::apply_phase() {
  phase_end_ = kNever;
  intflag_ |= phase_flags_;
  status_ = static_cast<std::uint16_t>((status_ & ~SERCOM_I2CM_STATUS_RXNACK) | phase_status_);
  data_ = phase_data_;
}

inline void SercomI2cMaster::end_phase() {
  apply_phase();
  if (intenset_ != 0) [[unlikely]]
    update_line();
  if ((phase_status_ & kErrors) != 0) [[unlikely]]
    let_go_after_error();
}

void SercomI2cMaster::let_go_after_error() {
  // The master has let go of the bus (after a time-out it sent STOP).
  finish_transfer(board_.now());
  busstate_ = (phase_status_ & SERCOM_I2CM_STATUS_LOWTOUT) != 0 ? kBusy : kIdle;
}

inline void SercomI2cMaster::settle() {
  if (board_.now() >= phase_end_) [[unlikely]]
    end_phase();
}

inline void SercomI2cMaster::wait_for(Cycles t) {
  board_.idle_until(t);
  settle();
}

void SercomI2cMaster::finish_transfer(Cycles now) {
  if (target_ != nullptr) target_->end_transfer(now);
  target_ = nullptr;
  if (!logged_) bus_.record(log_);
  logged_ = true;
  reading_ = false;
}

void SercomI2cMaster::next_read_byte(bool first, Cycles after, Cycles bit) {
  const auto byte = target_->read_byte(first, board_.now());
  if (!byte) {
    // The part let go of SDA: the master sees a bus error.
    begin_phase(after, kSb | kError, SERCOM_I2CM_STATUS_BUSERR);
    return;
  }
  phase_data_ = *byte;
  if (log_.count < I2cTransfer::kMaxBytes) log_.bytes[log_.count++] = *byte;
  begin_phase(after + 8 * bit, kSb, 0);
}

void SercomI2cMaster::start(std::uint32_t addr) {
  const Cycles now = board_.now();
  const Cycles bit = bit_cycles();
  addr_ = addr;
  intflag_ &= static_cast<std::uint8_t>(~(kMb | kSb));
  status_ &= static_cast<std::uint16_t>(~kErrors);
  const auto address = static_cast<std::uint8_t>((addr >> 1) & 0x7F);
  const bool read = (addr & 1u) != 0;
  log_ = I2cTransfer{};
  log_.time = now;
  log_.address = address;
  log_.read = read;
  logged_ = false;
  busstate_ = kOwner;
  reading_ = read;
  first_byte_ = true;
  target_ = nullptr;
  if (bus_.sda_low()) [[unlikely]] {
    // A part holds SDA: the START is lost at once.
    begin_phase(bit, kMb | kError, SERCOM_I2CM_STATUS_ARBLOST | SERCOM_I2CM_STATUS_BUSERR);
    return;
  }
  if (bus_.held(now)) {
    // SCL stays low: the START never completes. The time-out counts the
    // slow clock and needs LOWTOUTEN.
    const bool timeout = (ctrla_ & SERCOM_I2CM_CTRLA_LOWTOUTEN) != 0 && gclk_.channel_hz(GCLK_PCH_SERCOM_SLOW) != 0;
    begin_phase(timeout ? cycles(Timing::I2cSclLowTimeout) : kNever, kMb | kError,
                SERCOM_I2CM_STATUS_LOWTOUT | SERCOM_I2CM_STATUS_BUSERR);
    return;
  }
  I2cTarget* part = pads_routed() ? bus_.target(address) : nullptr;
  const bool ack = part != nullptr && part->acknowledge(now);
  log_.acknowledged = ack;
  if (!ack) {
    begin_phase(kAddressBits * bit, kMb, SERCOM_I2CM_STATUS_RXNACK);
    return;
  }
  target_ = part;
  if (!read) {
    begin_phase(kAddressBits * bit, kMb, 0);
    return;
  }
  next_read_byte(true, kAddressBits * bit, bit);
}

void SercomI2cMaster::command(std::uint32_t cmd) {
  settle();
  // Allowed only while MB or SB is set, or after a smart-mode NACK.
  if ((intflag_ & (kMb | kSb)) == 0 && !awaiting_command_) return;
  awaiting_command_ = false;
  const Cycles bit = bit_cycles();
  const Cycles now = board_.now();
  intflag_ &= static_cast<std::uint8_t>(~(kMb | kSb));
  if (intenset_ != 0) [[unlikely]]
    update_line();
  switch (cmd) {
    case 1:  // acknowledge action, then a repeated START with ADDR as it stands
      finish_transfer(now);
      start(addr_);
      return;
    case 2:  // acknowledge, then read the next byte
      if (!reading_ || target_ == nullptr) return;
      next_read_byte(false, 1 * bit, bit);
      return;
    case 3: {  // acknowledge action (reads), then STOP
      const Cycles length = (reading_ ? 2 : 1) * bit;
      if (reading_ && target_ != nullptr && (ctrlb_ & SERCOM_I2CM_CTRLB_ACKACT) == 0) [[unlikely]] {
        // An ACK asks the part for another byte: it drives its first bit
        // at once, and a 0 there holds SDA low, so the STOP cannot be made
        // and the bus stays busy [U: what the SERCOM reports then; the
        // model takes a bus error and a busy bus].
        if (const auto next = target_->read_byte(false, now)) bus_.part_drives_sda(*next);
      }
      finish_transfer(now);
      sysop_until_ = now + length;
      if (bus_.sda_low()) [[unlikely]] {
        status_ |= SERCOM_I2CM_STATUS_BUSERR;
        busstate_ = kBusy;
        return;
      }
      busstate_ = kIdle;
      return;
    }
    default: return;
  }
}

void SercomI2cMaster::acknowledge_by_read() {
  awaiting_command_ = false;
  intflag_ &= static_cast<std::uint8_t>(~(kMb | kSb));
  if (!reading_ || target_ == nullptr) return;
  const Cycles bit = bit_cycles();
  next_read_byte(false, 1 * bit, bit);
}

std::uint32_t SercomI2cMaster::read(std::uint32_t offset, unsigned size) {
  // The registers a transfer polls and reads, in the order of how often:
  // INTFLAG once a phase, DATA once a byte received, STATUS and SYNCBUSY
  // once a transfer; the rest out of line. Each common case below is a
  // leaf: anything that would call further goes to a function of its own.
  if (offset == kIntflag) {
    // Polled for the end of a phase, it can come only at phase_end_: the
    // clock moves there in one step when no event comes first and the
    // phase ends plainly (no error, no interrupt line to drive).
    if (board_.withheld(WithheldFlag::I2cPhase) || intenset_ != 0 || (phase_status_ & kErrors) != 0) [[unlikely]]
      return read_intflag();
    if ((intflag_ & (kMb | kSb)) == 0 && board_.now() < phase_end_ && !board_.idle_quick(phase_end_)) [[unlikely]]
      return read_intflag();
    if (board_.now() >= phase_end_) apply_phase();
    return intflag_;
  }
  if (offset == kData) return read_data();
  if (offset == kStatus) {
    if (board_.now() >= phase_end_) [[unlikely]]
      return read_status();
    return static_cast<std::uint16_t>(status_ | (busstate_ << SERCOM_I2CM_STATUS_BUSSTATE_Pos));
  }
  if (offset == kSyncbusy) {
    // After a STOP: the clock moves to its end in one step when no event
    // comes first (SWRST and ENABLE synchronise only in the set-up).
    if (!board_.withheld(WithheldFlag::SercomSync) && board_.now() >= sync_.until() &&
        (board_.now() >= sysop_until_ || board_.idle_quick(sysop_until_))) [[likely]]
      return 0;
    return read_syncbusy();
  }
  return read_other(offset, size);
}

std::uint32_t SercomI2cMaster::read_intflag() {
  settle();
  if (board_.withheld(WithheldFlag::I2cPhase)) [[unlikely]]
    return intflag_ & static_cast<std::uint8_t>(~(kMb | kSb));
  if ((intflag_ & (kMb | kSb)) == 0) wait_for(phase_end_);
  return intflag_;
}

std::uint32_t SercomI2cMaster::read_data() {
  settle();
  // Smart mode: reading DATA while SB is set sends the acknowledge of
  // ACKACT; an ACK also clocks in the next byte, a NACK leaves the
  // master waiting for a command.
  if (reading_ && (ctrlb_ & SERCOM_I2CM_CTRLB_SMEN) != 0 && (intflag_ & kSb) != 0) {
    const std::uint8_t v = data_;
    if ((ctrlb_ & SERCOM_I2CM_CTRLB_ACKACT) == 0) {
      acknowledge_by_read();
    } else {
      intflag_ &= static_cast<std::uint8_t>(~kSb);
      awaiting_command_ = true;
      if (intenset_ != 0) [[unlikely]]
        update_line();
    }
    return v;
  }
  return data_;
}

std::uint32_t SercomI2cMaster::read_status() {
  settle();
  return static_cast<std::uint16_t>(status_ | (busstate_ << SERCOM_I2CM_STATUS_BUSSTATE_Pos));
}

std::uint32_t SercomI2cMaster::read_syncbusy() {
  if (board_.withheld(WithheldFlag::SercomSync)) [[unlikely]]
    return SERCOM_SYNCBUSY_SWRST | SERCOM_SYNCBUSY_ENABLE | SERCOM_I2CM_SYNCBUSY_SYSOP;
  // A wait that an interrupt cuts short sees the STOP still going out.
  if (board_.now() < sysop_until_) board_.idle_until(sysop_until_);
  std::uint32_t busy = board_.now() < sysop_until_ ? SERCOM_I2CM_SYNCBUSY_SYSOP : 0;
  if (board_.now() < sync_.until()) [[unlikely]]
    busy |= sync_.read(board_);
  return busy;
}

std::uint32_t SercomI2cMaster::read_other(std::uint32_t offset, unsigned size) {
  switch (offset) {
    case kCtrla: return ctrla_ | (sync_.busy(board_.now()) & SERCOM_SYNCBUSY_SWRST);
    case kCtrlb: return ctrlb_;
    case kBaud: return baud_;
    case kIntenclr:
    case kIntenset: return intenset_;
    case kAddr: return addr_;
    default: return board_.unmodelled_read(sercom_name(wiring_.sercom), kRows, offset, size);
  }
}

void SercomI2cMaster::write(std::uint32_t offset, unsigned size, std::uint32_t value) {
  // The registers a transfer writes, in the order of how often: CTRLB for
  // the acknowledge action and STOP, ADDR once a transfer, DATA once a byte
  // sent; the rest out of line. A CTRLB write without a command is a
  // store; the others go to functions of their own.
  if (offset == kCtrlb) {
    ctrlb_ = value & ~SERCOM_I2CM_CTRLB_CMD_Msk;
    const std::uint32_t cmd = (value & SERCOM_I2CM_CTRLB_CMD_Msk) >> SERCOM_I2CM_CTRLB_CMD_Pos;
    if (cmd != 0) write_command(cmd);
    return;
  }
  if (offset == kAddr) return write_addr(value);
  if (offset == kData) return write_data(value);
  write_other(offset, size, value);
}

void SercomI2cMaster::write_command(std::uint32_t cmd) {
  if (running()) command(cmd);
}

void SercomI2cMaster::write_addr(std::uint32_t value) {
  if (!running() || busstate_ == 0 || busstate_ == kBusy) return;  // waits for an idle bus
  settle();
  if (busstate_ == kOwner) finish_transfer(board_.now());  // a repeated START
  start(value & 0x7FFu);
}

void SercomI2cMaster::write_data(std::uint32_t value) {
  settle();
  if (!running() || reading_ || (intflag_ & kMb) == 0 || busstate_ != kOwner) return;
  intflag_ &= static_cast<std::uint8_t>(~kMb);
  const auto byte = static_cast<std::uint8_t>(value);
  const bool ack = target_ != nullptr && target_->write_byte(byte, first_byte_, board_.now());
  first_byte_ = false;
  if (log_.count < I2cTransfer::kMaxBytes) log_.bytes[log_.count++] = byte;
  begin_phase(kByteBits * bit_cycles(), kMb, ack ? 0 : SERCOM_I2CM_STATUS_RXNACK);
}

void SercomI2cMaster::write_other(std::uint32_t offset, unsigned size, std::uint32_t value) {
  value &= kBits.of(offset, size);
  switch (offset) {
    case kCtrla:
      clocks_seen_ = ~0ull;  // running() looks again
      if ((value & SERCOM_CTRLA_SWRST) != 0) {
        reset();
        sync_.start(board_.now(), SERCOM_SYNCBUSY_SWRST, kSyncCycles);
        update_line();
        return;
      }
      if (((ctrla_ ^ value) & SERCOM_CTRLA_ENABLE) != 0) sync_.start(board_.now(), SERCOM_SYNCBUSY_ENABLE, kSyncCycles);
      if ((ctrla_ & SERCOM_CTRLA_ENABLE) == 0) {
        ctrla_ = value;
        // Enabled, the bus state is unknown until a STOP is seen or idle is forced.
        if ((value & SERCOM_CTRLA_ENABLE) != 0) busstate_ = 0;
      } else {
        ctrla_ = (ctrla_ & ~SERCOM_CTRLA_ENABLE) | (value & SERCOM_CTRLA_ENABLE);
      }
      return;
    case kBaud:
      clocks_seen_ = ~0ull;
      if ((ctrla_ & SERCOM_CTRLA_ENABLE) == 0) baud_ = value;
      return;
    case kIntenclr:
    case kIntenset:
    case kIntflag:
      // The SAM shapes, kept here rather than in InterruptFlags: INTFLAG is
      // on the data path, read once a phase, and stays a plain byte there.
      settle();
      if (offset == kIntenclr) intenset_ &= static_cast<std::uint8_t>(~value);
      if (offset == kIntenset) {
        intenset_ |= static_cast<std::uint8_t>(value);
        // A phase's end becomes an event of its own once an interrupt is
        // enabled; polled (the board layer's way) the model has none.
        if (intenset_ != 0 && !timed_) {
          board_.add_timed(this);
          timed_ = true;
        }
      }
      if (offset == kIntflag) intflag_ &= static_cast<std::uint8_t>(~value);
      update_line();
      board_.reschedule();
      return;
    case kStatus:
      settle();
      status_ &= static_cast<std::uint16_t>(~(value & kErrors));
      if (((value & SERCOM_I2CM_STATUS_BUSSTATE_Msk) >> SERCOM_I2CM_STATUS_BUSSTATE_Pos) == kIdle && running())
        busstate_ = kIdle;  // only idle can be forced
      return;
    default: return board_.unmodelled_write(sercom_name(wiring_.sercom), kRows, offset, size, value);
  }
}

}  // namespace board::sim
