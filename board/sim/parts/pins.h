// The board's digital pins: mode, output level, pull, an external driver
// (the accelerometer's INT1 on pin 17), and a trace of every change of the
// level each pin drives.
//
// The firmware re-applies every pin mode on each pass of its main loop, so
// set_mode(), write() and read() are inline and return at once when nothing
// changes: they are the hottest calls of a run.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

#include "board/sim/host/timing.h"

namespace board::sim {

enum class PinMode : std::uint8_t { Reset, Output, InputPullUp, InputPullDown };

// What a pin puts on its pad: 0, 1, or nothing (an input, or never set).
enum class Drive : std::uint8_t { Low, High, None };

// A change of what a pin drives; for a watched input, of the level read.
struct PinChange {
  Cycles time;
  unsigned pin;
  Drive drive;
};

class PinBank {
 public:
  static constexpr unsigned kPins = 32;

  void reset(Cycles now);
  void set_mode(unsigned pin, PinMode mode, Cycles now) {
    if (pin >= kPins || pins_[pin].mode == mode) return;  // same mode: same drive, nothing to record
    pins_[pin].mode = mode;
    ++version_;
    record(pin, now);
  }
  void write(unsigned pin, bool high, Cycles now) {
    if (pin >= kPins) return;
    if (pins_[pin].out != high) ++version_;
    pins_[pin].out = high;
    record(pin, now);
  }
  // A read by the firmware: a watched input records each new level it sees.
  bool read(unsigned pin, Cycles now) {
    const bool high = level(pin, now);
    if (pin < kPins && pins_[pin].watched && high != pins_[pin].seen) [[unlikely]]
      record_seen(pin, high, now);
    return high;
  }

  PinMode mode(unsigned pin) const { return pins_[pin].mode; }
  Drive drive(unsigned pin) const { return drive_of(pins_[pin]); }
  // The pad's level as a probe would see it: the driven level, else the
  // external source, else the pull.
  bool level(unsigned pin, Cycles now) const {
    if (pin >= kPins) return false;
    const Pin& p = pins_[pin];
    if (p.mode == PinMode::Output) return p.out;
    if (p.source) return p.source(now);
    return p.mode == PinMode::InputPullUp;
  }
  // Records in the trace the level of an input pad as the firmware's reads
  // see it (High or Low), starting from Low: the accelerometer's INT1, whose
  // model decides its level only when asked.
  void watch_input(unsigned pin) {
    if (pin < kPins) pins_[pin].watched = true;
    ++version_;
  }

  // An external source on an input pad, asked for its level at a time.
  void connect(unsigned pin, std::function<bool(Cycles)> source) {
    pins_[pin].source = std::move(source);
    ++version_;
  }

  // A pin whose reads depend only on its mode and output level: no source
  // is asked and nothing is recorded, so a reader may keep the level it
  // read until version() moves.
  bool settled(unsigned pin) const {
    if (pin >= kPins) return true;
    const Pin& p = pins_[pin];
    return !p.watched && (p.mode == PinMode::Output || !p.source);
  }
  // Moves with every change of a mode, an output level, a source or a watch.
  std::uint64_t version() const { return version_; }

  // Every change since the trace was last taken or cleared, in time order.
  const std::vector<PinChange>& trace() const { return trace_; }
  void clear_trace() { trace_.clear(); }
  // Hands over the changes recorded so far and forgets them, so that a
  // long run keeps only what its reader has not yet seen.
  std::vector<PinChange> take_trace() {
    std::vector<PinChange> out;
    out.swap(trace_);
    return out;
  }

 private:
  struct Pin {
    PinMode mode = PinMode::Reset;
    bool out = false;
    Drive last = Drive::None;
    bool watched = false;
    bool seen = false;  // last level a read of a watched input saw
    std::function<bool(Cycles)> source;
  };
  static Drive drive_of(const Pin& p) {
    if (p.mode != PinMode::Output) return Drive::None;
    return p.out ? Drive::High : Drive::Low;
  }
  void record(unsigned pin, Cycles now) {
    const Drive d = drive_of(pins_[pin]);
    if (d != pins_[pin].last) [[unlikely]]
      record_change(pin, d, now);
  }
  [[gnu::noinline]] void record_seen(unsigned pin, bool high, Cycles now) {
    pins_[pin].seen = high;
    trace_.push_back({now, pin, high ? Drive::High : Drive::Low});
  }
  [[gnu::noinline]] void record_change(unsigned pin, Drive d, Cycles now) {
    pins_[pin].last = d;
    trace_.push_back({now, pin, d});
  }

  std::array<Pin, kPins> pins_{};
  std::uint64_t version_ = 0;
  std::vector<PinChange> trace_;
};

}  // namespace board::sim
