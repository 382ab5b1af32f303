// The I2C bus of the board at 100 kHz, with the parts attached to it. A
// transfer costs its bit count in virtual time: START, 9 bits a byte (8 data
// and the acknowledge), STOP.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "board/sim/timing.h"

namespace board::sim {

// A part on the bus, seen from the master.
class I2cTarget {
 public:
  virtual ~I2cTarget() = default;
  // Acknowledges its address at this time?
  virtual bool acknowledge(Cycles now) = 0;
  // A write transfer's data bytes; returns how many were acknowledged.
  virtual std::size_t write(const std::uint8_t* data, std::size_t count, Cycles now) = 0;
  // A read transfer; fills up to count bytes, returns how many it supplied.
  virtual std::size_t read(std::uint8_t* data, std::size_t count, Cycles now) = 0;
  // Holds the clock line low from now on (a stuck part)?
  virtual bool holds_bus(Cycles) { return false; }
};

class I2cBus {
 public:
  static constexpr unsigned kAddresses = 128;

  void attach(std::uint8_t address, I2cTarget* target) { targets_[address & 0x7F] = target; }
  I2cTarget* target(std::uint8_t address) const { return targets_[address & 0x7F]; }

  // Bit times of a transfer of `bytes` bytes after the address byte.
  static constexpr Cycles transfer_cycles(std::size_t bytes) {
    return (1 + 9 * (1 + bytes) + 1) * cycles(Timing::I2cBit);
  }

 private:
  std::array<I2cTarget*, kAddresses> targets_{};
};

}  // namespace board::sim
