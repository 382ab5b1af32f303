/*
 * Models SysTick and the system control block as plain register state read and written by offset.
 * The counter is not stepped: while it runs, only the time of its next zero is kept, reads derive
 * the value from that time, and on_event() moves it on by one period. Whenever counting starts or
 * stops the board is told to reschedule, because next_event() has changed. Ticks and ICSR writes
 * both end as bits in one pending mask.
 */
#include "board/sim/core/system_control.h"

#include "board/sim/virtual_board.h"

namespace board::sim::core {

namespace {
// Offsets from 0xE000E000 (ARMv6-M Architecture Reference Manual, B3).
constexpr std::uint32_t kSystCsr = 0x010;
constexpr std::uint32_t kSystRvr = 0x014;
constexpr std::uint32_t kSystCvr = 0x018;
constexpr std::uint32_t kSystCalib = 0x01C;
constexpr std::uint32_t kCpuid = 0xD00;
constexpr std::uint32_t kIcsr = 0xD04;
constexpr std::uint32_t kVtor = 0xD08;
constexpr std::uint32_t kAircr = 0xD0C;
constexpr std::uint32_t kScr = 0xD10;
constexpr std::uint32_t kCcr = 0xD14;
constexpr std::uint32_t kShpr2 = 0xD1C;
constexpr std::uint32_t kShpr3 = 0xD20;

constexpr std::uint32_t kCsrEnable = 1u << 0;
constexpr std::uint32_t kCsrTickint = 1u << 1;
constexpr std::uint32_t kCsrClksource = 1u << 2;
constexpr std::uint32_t kCsrCountflag = 1u << 16;
constexpr std::uint32_t kCounterMask = 0x00FFFFFFu;
// No reference clock: NOREF set, SKEW set, no calibration value.
constexpr std::uint32_t kCalib = (1u << 31) | (1u << 30);
// Cortex-M0+ r0p1, as the SAML21 reports it.
constexpr std::uint32_t kCpuidValue = 0x410CC601u;
constexpr std::uint32_t kIcsrNmiPendSet = 1u << 31;
constexpr std::uint32_t kIcsrPendSvSet = 1u << 28;
constexpr std::uint32_t kIcsrPendSvClr = 1u << 27;
constexpr std::uint32_t kIcsrPendStSet = 1u << 26;
constexpr std::uint32_t kIcsrPendStClr = 1u << 25;
constexpr std::uint32_t kAircrKey = 0x05FAu << 16;
constexpr std::uint32_t kAircrSysResetReq = 1u << 2;
constexpr std::uint32_t kCcrValue = (1u << 9) | (1u << 3);  // STKALIGN, UNALIGN_TRP: fixed on ARMv6-M
constexpr std::uint32_t kVtorMask = 0xFFFFFF80u;            // TBLOFF, bits 31:7
constexpr std::uint32_t kPriorityBits = 0xC0u;              // two priority bits implemented
}  // namespace

bool SystemControl::holds(std::uint32_t offset) {
  // The upper bounds take in the last byte of CALIB and SHPR3. Offsets inside the ranges with no
  // case in read() give 0, and writes to them are dropped.
  return (offset >= kSystCsr && offset <= kSystCalib + 3) || (offset >= kCpuid && offset < kShpr3 + 4);
}

void SystemControl::reset() {
  csr_ = 0;
  rvr_ = 0;
  stopped_value_ = 0;
  tick_ = false;
  next_zero_ = kNever;
  count_flag_ = false;
  pending_ = 0;
  vtor_ = 0;
  shpr2_ = 0;
  shpr3_ = 0;
  scr_ = 0;
  active_ = 0;
  reset_requested_ = false;
  // Counting has stopped, so next_event() is now kNever and the board must drop the old tick.
  board_.reschedule();
}

unsigned SystemControl::level(unsigned exception) const {
  switch (exception) {
    // Each priority sits in the top two bits of its byte. With SHPR3 = 0x40C00000, SysTick has
    // level 1 and PendSV level 3.
    case kSvCall: return (shpr2_ >> 30) & 3u;
    case kPendSv: return (shpr3_ >> 22) & 3u;
    case kSysTick: return (shpr3_ >> 30) & 3u;
    default: return 0;
  }
}

std::uint32_t SystemControl::counter(Cycles now) const {
  if (!tick_) return stopped_value_;
  // next_zero_ is the next time the counter reads 0; before it, it counts
  // down one a cycle.
  const Cycles left = next_zero_ - now;
  return static_cast<std::uint32_t>(left) & kCounterMask;
}

void SystemControl::start_counting(Cycles now, std::uint32_t from) {
  // From 0 the counter loads RVR on the next clock, then counts down.
  const Cycles period = Cycles{rvr_} + 1;
  // With RVR 999 at time 5000, starting from 0 puts the zero at 6000, and resuming from 250 puts
  // it at 5250.
  next_zero_ = now + (from == 0 ? period : from);
  // A reload value of 0 leaves the counter stopped, with no events.
  tick_ = rvr_ != 0;
  board_.reschedule();
}

void SystemControl::on_event(Cycles now) {
  if (!tick_ || now < next_zero_) return;
  count_flag_ = true;
  // COUNTFLAG is set with or without TICKINT. Pending is a single bit, so ticks that come before
  // the exception is taken merge into one.
  if (csr_ & kCsrTickint) set_pending(kSysTick);
  // Advances from the previous zero, not from now, so a late call causes no drift: a zero at 6000
  // handled at 6003 still puts the next at 7000 with RVR 999.
  next_zero_ += Cycles{rvr_} + 1;
}

std::uint32_t SystemControl::read(std::uint32_t offset, unsigned) {
  const Cycles now = board_.now();
  switch (offset) {
    case kSystCsr: {
      const std::uint32_t v = csr_ | (count_flag_ ? kCsrCountflag : 0);
      count_flag_ = false;  // cleared by the read
      return v;
    }
    case kSystRvr: return rvr_;
    case kSystCvr: return counter(now);
    case kSystCalib: return kCalib;
    case kCpuid: return kCpuidValue;
    case kIcsr:
      return ((pending_ >> kNmi) & 1u ? kIcsrNmiPendSet : 0) | ((pending_ >> kPendSv) & 1u ? kIcsrPendSvSet : 0) |
             ((pending_ >> kSysTick) & 1u ? kIcsrPendStSet : 0) | active_;
    case kVtor: return vtor_;
    case kAircr: return 0xFA050000u;  // VECTKEYSTAT; little-endian
    case kScr: return scr_;
    case kCcr: return kCcrValue;
    case kShpr2: return shpr2_;
    case kShpr3: return shpr3_;
    default: return 0;
  }
}

void SystemControl::write(std::uint32_t offset, unsigned, std::uint32_t value) {
  const Cycles now = board_.now();
  switch (offset) {
    case kSystCsr: {
      const bool was_on = csr_ & kCsrEnable;
      // Taken before tick_ changes: it is the frozen value a start resumes from, or the live value
      // a stop must keep. A write that leaves ENABLE as it was, say to change TICKINT, does not
      // disturb the count.
      const std::uint32_t from = counter(now);
      csr_ = value & (kCsrEnable | kCsrTickint | kCsrClksource);
      if ((csr_ & kCsrEnable) && !was_on) {
        start_counting(now, from);
      } else if (!(csr_ & kCsrEnable) && was_on) {
        stopped_value_ = from;
        tick_ = false;
        board_.reschedule();
      }
      return;
    }
    // Leaves a count under way alone; the new value is used when the next period is worked out.
    case kSystRvr: rvr_ = value & kCounterMask; return;
    case kSystCvr:
      // Any write clears the counter and COUNTFLAG; it reloads on the next clock.
      count_flag_ = false;
      stopped_value_ = 0;
      // While off, the zero just waits in stopped_value_ until ENABLE is set.
      if (csr_ & kCsrEnable) start_counting(now, 0);
      return;
    case kIcsr:
      // Sets come before clears, so a write with both bits for one exception leaves it not
      // pending.
      if (value & kIcsrNmiPendSet) set_pending(kNmi);
      if (value & kIcsrPendSvSet) set_pending(kPendSv);
      if (value & kIcsrPendSvClr) clear_pending(kPendSv);
      if (value & kIcsrPendStSet) set_pending(kSysTick);
      if (value & kIcsrPendStClr) clear_pending(kSysTick);
      return;
    case kVtor: vtor_ = value & kVtorMask; return;
    case kAircr:
      // Only records the request, and only when the key is in the upper half; the flag stays up
      // until reset().
      if ((value & 0xFFFF0000u) == kAircrKey && (value & kAircrSysResetReq)) reset_requested_ = true;
      return;
    case kScr: scr_ = value & 0x16u; return;  // SLEEPONEXIT, SLEEPDEEP, SEVONPEND
    // Unimplemented bits are dropped, so 0xFF000000 reads back as 0xC0000000.
    case kShpr2: shpr2_ = value & (kPriorityBits << 24); return;
    case kShpr3: shpr3_ = value & ((kPriorityBits << 24) | (kPriorityBits << 16)); return;
    default: return;
  }
}

}  // namespace board::sim::core
