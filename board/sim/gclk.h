// GCLK: the peripheral clock channels. Generator 0 runs the 8 MHz CPU clock
// from start-up; a channel feeds its peripherals only while CHEN is 1.
#pragma once

#include <array>
#include <cstdint>

#include "board/sim/peripheral.h"

namespace board::sim {

class Gclk final : public RegisterDevice {
 public:
  static constexpr unsigned kChannels = 36;
  static constexpr std::uint32_t kPchctrl = 0x80;

  void reset() { pchctrl_.fill(0); }
  // Does channel m run from generator 0 (the 8 MHz clock)?
  bool channel_on(unsigned m) const { return (pchctrl_[m] & kChen) != 0 && (pchctrl_[m] & kGenMask) == 0; }

  std::uint32_t read(std::uint32_t offset, unsigned size) override;
  void write(std::uint32_t offset, unsigned size, std::uint32_t value) override;
  void on_change(void (*callback)(void*), void* context) {
    callback_ = callback;
    context_ = context;
  }

 private:
  static constexpr std::uint32_t kGenMask = 0xF;
  static constexpr std::uint32_t kChen = 1u << 6;
  static constexpr std::uint32_t kWrtlock = 1u << 7;
  std::array<std::uint32_t, kChannels> pchctrl_{};
  void (*callback_)(void*) = nullptr;
  void* context_ = nullptr;
};

}  // namespace board::sim
