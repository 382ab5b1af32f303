/*
 * Models the watchdog as a period start plus lengths computed from the registers, so nothing has
 * to count. Enabling it or writing the clear key restarts the period, and next_event() offers the
 * board the earlier of the warning and the time-out. The event handler then raises the
 * early-warning flag or resets the board. Losing the bus clock freezes the period, and getting it
 * back shifts the start by the time lost.
 */
#include "board/sim/peripherals/wdt_model.h"

#include <chip/saml21e17b.h>

#include <algorithm>
#include <cstddef>

#include "board/sim/host/virtual_board.h"

namespace board::sim {

namespace {
using Layout = ::Wdt;
constexpr std::uint32_t kSyncCtrla = WDT_SYNCBUSY_ENABLE | WDT_SYNCBUSY_WEN;

constexpr RegisterRow kRows[] = {
    KORVALT_ROW(Layout, CTRLA, 0, WDT_CTRLA_ENABLE | WDT_CTRLA_WEN | WDT_CTRLA_ALWAYSON),
    KORVALT_ROW(Layout, CONFIG, 0xBB, WDT_CONFIG_PER_Msk | WDT_CONFIG_WINDOW_Msk),
    KORVALT_ROW(Layout, EWCTRL, 0x0B, WDT_EWCTRL_EWOFFSET_Msk),
    KORVALT_ROW(Layout, INTENCLR, 0, WDT_INTFLAG_EW),
    KORVALT_ROW(Layout, INTENSET, 0, WDT_INTFLAG_EW),
    KORVALT_ROW(Layout, INTFLAG, 0, WDT_INTFLAG_EW),
    KORVALT_ROW(Layout, SYNCBUSY, 0, 0x1E),
    KORVALT_ROW(Layout, CLEAR, 0, 0xFF),
};
static_assert(rows_sound(kRows, sizeof(Layout)));
constexpr BitMasks<sizeof(Layout)> kBits{kRows};
}  // namespace

std::span<const RegisterRow> Watchdog::rows() { return kRows; }

void Watchdog::reset() {
  ctrla_ = 0;
  // PER = 0xB is 2^14 = 16384 clocks, 16 s. The warning offset below has the same code, so with
  // the reset values no early warning comes before the time-out.
  config_ = 0xBB;
  ewctrl_ = 0x0B;
  irq_flags_.reset();
  sync_.reset();
  period_start_ = 0;
  stopped_at_ = kNever;
  warned_ = false;
  clears_ = 0;
}

void Watchdog::bus_clock_changed() {
  // Equal values would mean a clock that is on with the period stopped, or off with it running.
  // Those two mismatches are the only cases that need work; a change of some other mask bit ends
  // here.
  if (clocked() != stopped()) return;
  const Cycles now = board_.now();
  if (stopped()) {
    // Started at 1000, stopped at 5000 and resumed at 9000, the start becomes 5000: 4000 cycles
    // have passed, as when the clock went off.
    period_start_ += now - stopped_at_;  // the period goes on where it stood
    stopped_at_ = kNever;
  } else {
    stopped_at_ = now;
  }
  board_.reschedule();
}

Cycles Watchdog::early_warning_at() const {
  // An offset not shorter than the period never fires: the reset comes first.
  if (!enabled() || stopped() || warned_ || ewoffset() >= per()) return kNever;
  // Offset code 0 is 8 clocks, so the warning comes 62500 cycles after the period start.
  return period_start_ + clocks_to_cycles(period_clocks(ewoffset()));
}

Cycles Watchdog::next_event() const { return std::min(timeout_at(), early_warning_at()); }

// Clearing warned_ lets the new period give its own early warning.
void Watchdog::restart_period(Cycles now) {
  period_start_ = now;
  warned_ = false;
  board_.reschedule();
}

void Watchdog::on_event(Cycles now) {
  // The time-out is tested first, so an event that comes late enough for both resets the board
  // without a warning.
  if (now >= timeout_at()) return board_.reset_now(ResetCause::Watchdog);
  // Takes the warning out of next_event(); otherwise the same past moment would be offered again
  // and the time-out never reached.
  warned_ = true;
  irq_flags_.raise(WDT_INTFLAG_EW);
  update_request();
}

std::uint32_t Watchdog::read(std::uint32_t offset, unsigned size) {
  if (!clocked()) [[unlikely]]
    return 0;
  switch (offset) {
    case offsetof(Layout, CTRLA): return ctrla_;
    case offsetof(Layout, CONFIG): return config_;
    case offsetof(Layout, EWCTRL): return ewctrl_;
    case offsetof(Layout, INTENCLR):
    case offsetof(Layout, INTENSET): return irq_flags_.enabled();
    case offsetof(Layout, INTFLAG): return irq_flags_.flags();
    case offsetof(Layout, SYNCBUSY): {
      if (board_.withheld(WithheldFlag::WdtSync)) [[unlikely]]
        return sync_.busy(board_.now()) | kSyncCtrla;
      // A write to CTRLA is waited for; a clear under way is only looked at
      // (a feed skips while one synchronises), so that a run of feeds with
      // nothing between them is no wait: its reads go turn by turn.
      const std::uint32_t busy = sync_.busy(board_.now());
      return (busy & WDT_SYNCBUSY_CLEAR) != 0 ? busy : sync_.read(board_);
    }
    default: return board_.unmodelled_read("WDT", kRows, offset, size);
  }
}

void Watchdog::write(std::uint32_t offset, unsigned size, std::uint32_t value) {
  if (!clocked()) [[unlikely]]
    return;
  const Cycles now = board_.now();
  value &= kBits.of(offset, size);
  auto start_sync = [&](std::uint32_t bits) { sync_.start(now, bits, cycles(Timing::WdtSync)); };
  // Taken before the write is applied, so the write that sets ALWAYSON still goes through and the
  // later ones to CTRLA, CONFIG and EWCTRL are ignored.
  const bool locked = (ctrla_ & kAlwaysOn) != 0;
  switch (offset) {
    case offsetof(Layout, CTRLA): {
      if (locked) return;
      const auto v = static_cast<std::uint8_t>(value & (kEnable | kWen | kAlwaysOn));
      // Read before ctrla_ changes, since only the step from off to on may restart the period.
      // Writing ENABLE again to a running watchdog must not act as a clear.
      const bool was_enabled = enabled();
      std::uint32_t bits = 0;
      if (((ctrla_ ^ v) & kEnable) != 0) bits |= WDT_SYNCBUSY_ENABLE;
      if (((ctrla_ ^ v) & kWen) != 0) bits |= WDT_SYNCBUSY_WEN;
      if ((v & kAlwaysOn) != 0) bits |= WDT_SYNCBUSY_ALWAYSON;
      // ALWAYSON runs the watchdog until the next power-on reset.
      ctrla_ = (v & kAlwaysOn) != 0 ? static_cast<std::uint8_t>(v | kEnable) : v;
      if (bits != 0) start_sync(bits);
      if (!was_enabled && enabled()) restart_period(now);
      // Needed for switching off as well: the time-out is then kNever, and the board must drop the
      // event it had planned.
      board_.reschedule();
      return;
    }
    case offsetof(Layout, CONFIG):
      // Held while enabled, so the length of a period under way cannot change.
      if (!locked && !enabled()) config_ = static_cast<std::uint8_t>(value);
      return;
    case offsetof(Layout, EWCTRL):
      if (!locked && !enabled()) ewctrl_ = static_cast<std::uint8_t>(value & 0xF);
      return;
    case offsetof(Layout, INTENCLR): irq_flags_.write_intenclr(value); break;
    case offsetof(Layout, INTENSET): irq_flags_.write_intenset(value); break;
    case offsetof(Layout, INTFLAG): irq_flags_.write_intflag(value); break;
    case offsetof(Layout, CLEAR):
      // A disabled watchdog ignores CLEAR altogether, so even a wrong key does not reset the
      // board.
      if (!enabled()) return;
      // Any other value than the key resets the system at once.
      if (static_cast<std::uint8_t>(value) != WDT_CLEAR_KEY) return board_.reset_now(ResetCause::Watchdog);
      ++clears_;
      last_clear_at_ = now;
      start_sync(WDT_SYNCBUSY_CLEAR);
      // The period restarts at the write itself and does not wait for SYNCBUSY.CLEAR to fall.
      restart_period(now);
      return;
    default: return board_.unmodelled_write("WDT", kRows, offset, size, value);
  }
  update_request();
}

void Watchdog::update_request() { board_.interrupts().set_line(irq_, irq_flags_.request()); }

}  // namespace board::sim
