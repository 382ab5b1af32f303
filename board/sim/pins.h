// The board's digital pins: mode, output level, pull, an external driver
// (the accelerometer's INT1 on pin 17), and a trace of every change of the
// level each pin drives.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

#include "board/sim/timing.h"

namespace board::sim {

enum class PinMode : std::uint8_t { Reset, Output, InputPullUp, InputPullDown };

// What a pin puts on its pad: 0, 1, or nothing (an input, or never set).
enum class Drive : std::uint8_t { Low, High, None };

struct PinChange {
  Cycles time;
  unsigned pin;
  Drive drive;
};

class PinBank {
 public:
  static constexpr unsigned kPins = 32;

  void reset();
  void set_mode(unsigned pin, PinMode mode, Cycles now);
  void write(unsigned pin, bool high, Cycles now);
  bool read(unsigned pin, Cycles now) const;

  PinMode mode(unsigned pin) const { return pins_[pin].mode; }
  Drive drive(unsigned pin) const;
  // The pad's level as a probe would see it: the driven level, else the
  // external source, else the pull.
  bool level(unsigned pin, Cycles now) const { return read(pin, now); }

  // An external source on an input pad, asked for its level at a time.
  void connect(unsigned pin, std::function<bool(Cycles)> source) { pins_[pin].source = std::move(source); }

  const std::vector<PinChange>& trace() const { return trace_; }
  void clear_trace() { trace_.clear(); }

 private:
  struct Pin {
    PinMode mode = PinMode::Reset;
    bool out = false;
    Drive last = Drive::None;
    std::function<bool(Cycles)> source;
  };
  void record(unsigned pin, Cycles now);

  std::array<Pin, kPins> pins_{};
  std::vector<PinChange> trace_;
};

}  // namespace board::sim
