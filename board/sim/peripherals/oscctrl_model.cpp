#include "board/sim/peripherals/oscctrl_model.h"

#include <chip/oscctrl.h>

#include "board/sim/host/virtual_board.h"

namespace board::sim {

namespace {
constexpr std::uint32_t kStatus = 0x0C;
constexpr std::uint32_t kOsc16mctrl = 0x14;
constexpr std::uint8_t kReset = OSCCTRL_OSC16MCTRL_ONDEMAND | OSCCTRL_OSC16MCTRL_ENABLE;  // 4 MHz, on
constexpr std::uint32_t kFselHz[4] = {4'000'000, 8'000'000, 12'000'000, 16'000'000};
}  // namespace

void Oscctrl::reset() {
  ctrl_ = kReset;
  running_hz_ = kFselHz[0];
  ready_at_ = 0;
}

std::uint32_t Oscctrl::osc16m_hz() const {
  if ((ctrl_ & OSCCTRL_OSC16MCTRL_ENABLE) == 0 || board_.now() < ready_at_) return 0;
  return running_hz_;
}

bool Oscctrl::settled() const { return (ctrl_ & OSCCTRL_OSC16MCTRL_ENABLE) == 0 || board_.now() >= ready_at_; }

std::uint32_t Oscctrl::read(std::uint32_t offset, unsigned) {
  if (offset == kStatus) {
    if (board_.withheld(WithheldFlag::Osc16mReady) && (ctrl_ & OSCCTRL_OSC16MCTRL_ENABLE) != 0) [[unlikely]]
      return 0;
    // Polling for the start-up: the flag can change only at its end. A
    // wait that an interrupt cuts short sees the oscillator still starting.
    if (osc16m_hz() == 0 && (ctrl_ & OSCCTRL_OSC16MCTRL_ENABLE) != 0) board_.idle_until(ready_at_);
    return osc16m_hz() != 0 ? OSCCTRL_STATUS_OSC16MRDY : 0;
  }
  if (offset == kOsc16mctrl) return ctrl_;
  return 0;
}

void Oscctrl::write(std::uint32_t offset, unsigned, std::uint32_t value) {
  if (offset != kOsc16mctrl) return;
  const bool was_on = (ctrl_ & OSCCTRL_OSC16MCTRL_ENABLE) != 0;
  ctrl_ = static_cast<std::uint8_t>(value);
  const bool on = (ctrl_ & OSCCTRL_OSC16MCTRL_ENABLE) != 0;
  if (on && !was_on) {
    running_hz_ = kFselHz[(ctrl_ & OSCCTRL_OSC16MCTRL_FSEL_Msk) >> OSCCTRL_OSC16MCTRL_FSEL_Pos];
    ready_at_ = board_.now() + cycles(Timing::Osc16mStartUp);
  }
  if (callback_ != nullptr) callback_(context_);
}

}  // namespace board::sim
