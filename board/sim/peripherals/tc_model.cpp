/*
 * Models a 16-bit compare counter by arithmetic on the board's cycle count, with no work done per
 * count. Register writes change stored settings, and update_running() turns the enable bit and the
 * clock state into a period start and a next match time. The event handler raises the match flag
 * at that time and sets the following match. COUNT is derived from the period start when it is
 * read, and flag changes reach the interrupt line through update_request().
 */
#include "board/sim/peripherals/tc_model.h"

#include <algorithm>

#include <chip/saml21e17b.h>

#include <cstddef>

#include "board/sim/host/virtual_board.h"

namespace board::sim {

namespace {
using Layout = ::TcCount16;

// CTRLA's fields but SWRST and ENABLE, enable-protected: written only while
// the counter is disabled [U: the data sheet's exact list of them].
constexpr std::uint32_t kCtrlaProtected = 0x00330FFCu;
constexpr std::uint8_t kFlags = TC_INTFLAG_OVF | TC_INTFLAG_ERR | TC_INTFLAG_MC0 | TC_INTFLAG_MC1;

// Indexed by CTRLA's PRESCALER code, so the order matters: code 3 divides by 8, code 4 already by
// 16, code 5 by 64.
constexpr std::uint32_t kDivisors[8] = {1, 2, 4, 8, 16, 64, 256, 1024};

// The COUNT16 block: each register with its reset value and its bits.
constexpr RegisterRow kRows[] = {
    KORVALT_ROW(Layout, CTRLA, 0, 0x00330FFFu),
    KORVALT_ROW(Layout, CTRLBCLR, 0, 0xE3, Modelled::NotModelled),
    KORVALT_ROW(Layout, CTRLBSET, 0, 0xE3, Modelled::NotModelled),
    KORVALT_ROW(Layout, EVCTRL, 0, 0x3377, Modelled::NotModelled),
    KORVALT_ROW(Layout, INTENCLR, 0, kFlags),
    KORVALT_ROW(Layout, INTENSET, 0, kFlags),
    KORVALT_ROW(Layout, INTFLAG, 0, kFlags),
    KORVALT_ROW(Layout, STATUS, 0x01, 0x3B, Modelled::NotModelled),
    KORVALT_ROW(Layout, WAVE, 0, TC_WAVE_WAVEGEN_Msk),
    KORVALT_ROW(Layout, DRVCTRL, 0, 0x03, Modelled::NotModelled),
    KORVALT_ROW(Layout, DBGCTRL, 0, 0x01, Modelled::NotModelled),
    KORVALT_ROW(Layout, SYNCBUSY, 0, 0xFF),
    KORVALT_ROW(Layout, COUNT, 0, 0xFFFF),
    KORVALT_ROW(Layout, CC0, 0, 0xFFFF),
    KORVALT_ROW(Layout, CC1, 0, 0xFFFF, Modelled::NotModelled),
    KORVALT_ROW(Layout, CCBUF0, 0, 0xFFFF, Modelled::NotModelled),
    KORVALT_ROW(Layout, CCBUF1, 0, 0xFFFF, Modelled::NotModelled),
};
static_assert(rows_sound(kRows, sizeof(Layout)));
}  // namespace

std::span<const RegisterRow> TcCounter::rows() { return kRows; }

// Clears the flags before update_request(), so a line that was raised drops with them.
void TcCounter::reset() {
  ctrla_ = 0;
  irq_flags_.reset();
  wave_ = 0;
  cc0_ = 0;
  sync_.reset();
  running_ = false;
  next_match_ = kNever;
  matches_ = 0;
  lost_ticks_ = 0;
  flag_set_at_ = 0;
  longest_wait_ = 0;
  update_request();
}

void TcCounter::update_request() { board_.interrupts().set_line(irq_, irq_flags_.request()); }

std::uint32_t TcCounter::top() const { return (wave_ & TC_WAVE_WAVEGEN_Msk) == TC_WAVE_WAVEGEN_MFRQ ? cc0_ : 0xFFFFu; }

Cycles TcCounter::divisor() const { return kDivisors[(ctrla_ & TC_CTRLA_PRESCALER_Msk) >> TC_CTRLA_PRESCALER_Pos]; }

// With CC0 = 999 in MFRQ and a divisor of 8 this is 1000 * 8 = 8000 cycles. In the other modes CC0
// has no part in it: 65536 counts times the divisor. top() is 32 bits wide, so 0xFFFF + 1 does not
// wrap to 0.
Cycles TcCounter::period_cycles() const { return Cycles{top() + 1} * divisor(); }

void TcCounter::update_running() {
  const bool run = (ctrla_ & TC_CTRLA_ENABLE) != 0 && gclk_.channel_on(channel_);
  // Only a real change goes on from here. Without this test a repeated CTRLA write or an unrelated
  // clock change would restart the period of a running counter.
  if (run == running_) return;
  running_ = run;
  const Cycles now = board_.now();
  if (run) {
    period_start_ = now;
    // The match comes when the counter reaches CC0; counting from 0 that is
    // CC0 + 1 counter clocks into the period in MFRQ, the wrap itself.
    next_match_ = now + (Cycles{cc0_} + 1) * divisor();
  } else {
    next_match_ = kNever;
  }
  // next_match_ is what next_event() reports, so the board must look at it again after a start or
  // a stop.
  board_.reschedule();
}

std::uint16_t TcCounter::count_now() const {
  if (!running_) return 0;
  // With a divisor of 8 and a top of 999, 10000 cycles after the start give 1250 counts, and 1250
  // % 1000 reads as 250. The start time therefore need not move at each wrap.
  return static_cast<std::uint16_t>(((board_.now() - period_start_) / divisor()) % (top() + 1));
}

void TcCounter::on_event(Cycles now) {
  ++matches_;
  // MC0 is tested before it is raised below; the other way round every match would look like a
  // repeat. A repeat counts as lost only while the MC0 interrupt is enabled, since a polled flag
  // has no handler to miss it.
  if (irq_flags_.set(TC_INTFLAG_MC0)) {
    if ((irq_flags_.enabled() & TC_INTFLAG_MC0) != 0) ++lost_ticks_;
  } else {
    // Set only when MC0 was clear, so after several unserved matches the wait is still measured
    // from the first of them.
    flag_set_at_ = now;
  }
  irq_flags_.raise(TC_INTFLAG_MC0);
  // The first match lies CC0 + 1 counts after the start, the later ones a whole period apart. In
  // NFRQ with CC0 = 99 and a divisor of 1 that is 100 cycles, then 65536 more each time.
  next_match_ = now + period_cycles();
  update_request();
}

std::uint32_t TcCounter::read(std::uint32_t offset, unsigned size) {
  switch (offset) {
    case offsetof(Layout, CTRLA):
      if (board_.withheld(WithheldFlag::TcSync)) [[unlikely]]
        return ctrla_ | TC_CTRLA_SWRST;
      // ctrla_ never stores SWRST. The bit is taken from the synchronisation state, so it reads 1
      // until the reset has synchronised.
      return ctrla_ | (sync_.busy(board_.now()) & TC_SYNCBUSY_SWRST);
    case offsetof(Layout, INTENCLR):
    case offsetof(Layout, INTENSET): return irq_flags_.enabled();
    case offsetof(Layout, INTFLAG): return irq_flags_.flags();
    case offsetof(Layout, WAVE): return wave_;
    case offsetof(Layout, SYNCBUSY):
      if (board_.withheld(WithheldFlag::TcSync)) [[unlikely]]
        return TC_SYNCBUSY_SWRST | TC_SYNCBUSY_ENABLE;
      return sync_.read(board_);
    case offsetof(Layout, COUNT): return count_now();
    case offsetof(Layout, CC0): return cc0_;
    default: return board_.unmodelled_read("TC0", kRows, offset, size);
  }
}

void TcCounter::write(std::uint32_t offset, unsigned size, std::uint32_t value) {
  const Cycles now = board_.now();
  value &= implemented_bits(kRows, offset, size);
  switch (offset) {
    case offsetof(Layout, CTRLA):
      if ((value & TC_CTRLA_SWRST) != 0) {
        // reset() clears sync_ too, so the busy time must start after it. The other bits of a
        // write with SWRST are dropped.
        reset();
        sync_.start(now, TC_SYNCBUSY_SWRST, cycles(Timing::TcSync));
        update_running();
        return;
      }
      // Tests ENABLE as it stood before this write. A write that sets the prescaler and ENABLE
      // together takes both, while one that clears ENABLE and changes the prescaler keeps the old
      // prescaler.
      if ((ctrla_ & TC_CTRLA_ENABLE) == 0) ctrla_ = (ctrla_ & ~kCtrlaProtected) | (value & kCtrlaProtected);
      if (((ctrla_ ^ value) & TC_CTRLA_ENABLE) != 0) {
        ctrla_ = (ctrla_ & ~TC_CTRLA_ENABLE) | (value & TC_CTRLA_ENABLE);
        sync_.start(now, TC_SYNCBUSY_ENABLE, cycles(Timing::TcSync));
      }
      update_running();
      return;
    case offsetof(Layout, INTENCLR): irq_flags_.write_intenclr(value); break;
    case offsetof(Layout, INTENSET): irq_flags_.write_intenset(value); break;
    case offsetof(Layout, INTFLAG):
      // Must come before the flag is cleared: only a write that really clears a set MC0 ends a
      // wait.
      if ((irq_flags_.flags() & value & TC_INTFLAG_MC0) != 0) longest_wait_ = std::max(longest_wait_, now - flag_set_at_);
      irq_flags_.write_intflag(value);
      break;
    case offsetof(Layout, WAVE):
      if ((ctrla_ & TC_CTRLA_ENABLE) == 0) wave_ = static_cast<std::uint8_t>(value);  // enable-protected
      return;
    case offsetof(Layout, CC0):
      cc0_ = static_cast<std::uint16_t>(value);
      sync_.start(now, TC_SYNCBUSY_CC0, cycles(Timing::TcSync));
      return;
    default: return board_.unmodelled_write("TC0", kRows, offset, size, value);
  }
  update_request();
}

}  // namespace board::sim
