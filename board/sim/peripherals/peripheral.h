// What the virtual board asks of a peripheral model.
#pragma once

#include <cstdint>

#include "board/sim/host/timing.h"

namespace board::sim {

inline constexpr Cycles kNever = ~Cycles{0};

// A model with registers on the bus.
class RegisterDevice {
 public:
  virtual ~RegisterDevice() = default;
  virtual std::uint32_t read(std::uint32_t offset, unsigned size) = 0;
  virtual void write(std::uint32_t offset, unsigned size, std::uint32_t value) = 0;
};

// A model with events of its own in time (a compare match, a time-out).
class TimedDevice {
 public:
  virtual ~TimedDevice() = default;
  virtual Cycles next_event() const = 0;
  virtual void on_event(Cycles now) = 0;
};

// Why the device starts again.
enum class ResetCause { PowerOn, Watchdog };

}  // namespace board::sim
