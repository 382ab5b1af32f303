/*
 * Models the OSC16M oscillator without timed events: a write to OSC16MCTRL stores the moment its
 * ready flag will rise or fall, and STATUS reads and osc16m_hz() compare that moment with the
 * board's clock. A STATUS read that would find the flag still changing first lets the board idle
 * up to the stored moment. Other registers go to the board's handlers for unmodelled accesses.
 */
#include "board/sim/peripherals/oscctrl_model.h"

#include <chip/oscctrl.h>

#include <cstddef>

#include "board/sim/host/virtual_board.h"

namespace board::sim {

namespace {
using Layout = ::Oscctrl;
constexpr RegisterRow kRows[] = {
    KORVALT_ROW(Layout, INTENCLR, 0, 0x00000111u, Modelled::NotModelled),
    KORVALT_ROW(Layout, INTENSET, 0, 0x00000111u, Modelled::NotModelled),
    KORVALT_ROW(Layout, INTFLAG, 0, 0x00000111u, Modelled::NotModelled),
    KORVALT_ROW(Layout, STATUS, 0, 0x00000111u),
    KORVALT_ROW(Layout, XOSCCTRL, 0x0080, 0xFFFF, Modelled::NotModelled),
    KORVALT_ROW(Layout, OSC16MCTRL, 0x82, 0xCE),
};
static_assert(rows_sound(kRows, sizeof(Layout)));
constexpr BitMasks<sizeof(Layout)> kBits{kRows};
constexpr std::uint8_t kReset = OSCCTRL_OSC16MCTRL_ONDEMAND | OSCCTRL_OSC16MCTRL_ENABLE;  // 4 MHz, on
constexpr std::uint32_t kFselHz[4] = {4'000'000, 8'000'000, 12'000'000, 16'000'000};
}  // namespace

// Both moments at 0 make the oscillator ready at once, with no start-up time after a reset.
void OscctrlModel::reset() {
  ctrl_ = kReset;
  running_hz_ = kFselHz[0];
  ready_at_ = 0;
  falls_at_ = 0;
}

std::uint32_t OscctrlModel::osc16m_hz() const {
  if ((ctrl_ & OSCCTRL_OSC16MCTRL_ENABLE) == 0 || board_.now() < ready_at_) return 0;
  return running_hz_;
}

// Off counts as settled even while OSC16MRDY has yet to fall, because the output is already 0.
bool OscctrlModel::settled() const { return (ctrl_ & OSCCTRL_OSC16MCTRL_ENABLE) == 0 || board_.now() >= ready_at_; }

std::span<const RegisterRow> OscctrlModel::rows() { return kRows; }

std::uint32_t OscctrlModel::read(std::uint32_t offset, unsigned size) {
  if (offset == offsetof(Layout, STATUS)) {
    // A withheld flag reads 0 without idling, while osc16m_hz() still reports the clock.
    if (board_.withheld(WithheldFlag::Osc16mReady) && (ctrl_ & OSCCTRL_OSC16MCTRL_ENABLE) != 0) [[unlikely]]
      return 0;
    // Polling for the start-up or the stop: the flag can change only at its
    // end. A wait that an interrupt cuts short sees it still under way.
    if ((ctrl_ & OSCCTRL_OSC16MCTRL_ENABLE) == 0) {
      if (board_.now() < falls_at_) board_.idle_until(falls_at_);
      return board_.now() < falls_at_ ? OSCCTRL_STATUS_OSC16MRDY : 0;
    }
    // ENABLE is set here, so 0 Hz means still starting.
    if (osc16m_hz() == 0) board_.idle_until(ready_at_);
    return osc16m_hz() != 0 ? OSCCTRL_STATUS_OSC16MRDY : 0;
  }
  if (offset == offsetof(Layout, OSC16MCTRL)) return ctrl_;
  return board_.unmodelled_read("OSCCTRL", kRows, offset, size);
}

void OscctrlModel::write(std::uint32_t offset, unsigned size, std::uint32_t value) {
  if (offset != offsetof(Layout, OSC16MCTRL)) return board_.unmodelled_write("OSCCTRL", kRows, offset, size, value);
  value &= kBits.of(offset, size);
  const Cycles now = board_.now();
  const bool was_on = (ctrl_ & OSCCTRL_OSC16MCTRL_ENABLE) != 0;
  ctrl_ = static_cast<std::uint8_t>(value);
  const bool on = (ctrl_ & OSCCTRL_OSC16MCTRL_ENABLE) != 0;
  if (on && !was_on) {
    if (now < falls_at_)
      return board_.fail("fault: OSC16M enabled again before OSC16MRDY fell (the data sheet asks for it to read 0 first)");
    // Latched only on the change from off to on: FSEL 2 gives 12 MHz here, while an FSEL written
    // with the oscillator running is just stored in ctrl_.
    running_hz_ = kFselHz[(ctrl_ & OSCCTRL_OSC16MCTRL_FSEL_Msk) >> OSCCTRL_OSC16MCTRL_FSEL_Pos];
    ready_at_ = now + cycles(Timing::Osc16mStartUp);
  }
  // A flag that has risen falls after the stop time; one still starting
  // reads 0 already.
  if (was_on && !on) falls_at_ = now >= ready_at_ ? now + cycles(Timing::Osc16mStop) : 0;
  // Called last, so that the callback finds the new state in place.
  if (callback_ != nullptr) callback_(context_);
}

}  // namespace board::sim
