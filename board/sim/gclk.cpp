/*
 * Keeps one register per clock channel and calls the registered callback after each accepted
 * write, even one that changes nothing.
 */
#include "board/sim/gclk.h"

namespace board::sim {

std::uint32_t Gclk::read(std::uint32_t offset, unsigned) {
  if (offset >= kPchctrl && offset < kPchctrl + 4 * kChannels) return pchctrl_[(offset - kPchctrl) / 4];
  return 0;
}

void Gclk::write(std::uint32_t offset, unsigned, std::uint32_t value) {
  if (offset < kPchctrl || offset >= kPchctrl + 4 * kChannels) return;
  auto& reg = pchctrl_[(offset - kPchctrl) / 4];
  if ((reg & kWrtlock) != 0) return;  // locked until a power reset
  // The write that sets the lock bit still stores its other fields.
  reg = value & (kGenMask | kChen | kWrtlock);
  if (callback_ != nullptr) callback_(context_);
}

}  // namespace board::sim
