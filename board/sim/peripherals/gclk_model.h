// GCLK: the generators and the peripheral clock channels. A generator's
// output is its source's (OSC16M or the 32 kHz OSCULP32K) divided by DIV,
// while GENEN is set; a channel feeds its peripheral while CHEN is 1, at
// its generator's frequency. Generator 0 is the CPU clock.
#pragma once

#include <array>
#include <cstdint>

#include "board/sim/peripherals/peripheral.h"

namespace board::sim {

class VirtualBoard;
class OscctrlModel;

class GclkModel final : public RegisterDevice {
 public:
  static constexpr unsigned kChannels = 36;
  static constexpr unsigned kGenerators = 9;
  static constexpr std::uint32_t kPchctrl = 0x80;
  static constexpr std::uint32_t kUlp32kHz = 32768;

  GclkModel(VirtualBoard& board, const OscctrlModel& osc) : board_(board), osc_(osc) {}

  void reset();
  // Does channel m run from generator 0 (the CPU clock)? The TC model
  // counts in CPU cycles.
  bool channel_on(unsigned m) const { return (pchctrl_[m] & kChen) != 0 && (pchctrl_[m] & kGenMask) == 0; }
  // The frequency channel m feeds its peripheral, 0 if off.
  std::uint32_t channel_hz(unsigned m) const;
  std::uint32_t generator_hz(unsigned n) const;
  // Does generator n take OSC16M now, or is it still switching away from
  // it? A generator's new setting takes effect when its SYNCBUSY bit
  // clears; until then it runs as before [U: whether a switch waits for
  // the new source is not documented; the model takes the old one].
  bool on_osc16m(unsigned n) const;

  std::uint32_t read(std::uint32_t offset, unsigned size) override;
  void write(std::uint32_t offset, unsigned size, std::uint32_t value) override;
  void on_change(void (*callback)(void*), void* context) {
    callback_ = callback;
    context_ = context;
  }
  // Counts the changes of every setting below, so that models can keep
  // what they derive from them.
  std::uint64_t epoch() const { return epoch_; }
  // A generator, channel or oscillator setting changed.
  void changed() const {
    ++epoch_;
    if (callback_ != nullptr) callback_(context_);
  }

 private:
  static constexpr std::uint32_t kGenMask = 0xF;
  static constexpr std::uint32_t kChen = 1u << 6;
  static constexpr std::uint32_t kWrtlock = 1u << 7;
  VirtualBoard& board_;
  const OscctrlModel& osc_;
  std::array<std::uint32_t, kChannels> pchctrl_{};
  std::array<std::uint32_t, kGenerators> genctrl_{};
  std::array<std::uint32_t, kGenerators> genctrl_before_{};  // the setting a sync under way replaces
  std::array<Cycles, kGenerators> sync_until_{};
  // The channels' frequencies, kept while nothing changes (they are asked
  // at every SERCOM register access): they stand while the epoch is the
  // one they were taken at.
  mutable std::array<std::uint32_t, kChannels> channel_hz_{};
  mutable std::uint64_t epoch_ = 0;
  mutable std::uint64_t channel_hz_epoch_ = ~0ull;
  void (*callback_)(void*) = nullptr;
  void* context_ = nullptr;
};

}  // namespace board::sim
