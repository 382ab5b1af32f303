// The I2C bus of the board at 100 kHz, with the parts attached to it. A
// transfer costs its bit count in virtual time: START, 9 bits a byte (8 data
// and the acknowledge), STOP. An address nobody acknowledges costs START,
// the address byte and STOP, and moves no data.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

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

// One transfer as a logic analyser on SDA/SCL would show it.
struct I2cTransfer {
  static constexpr std::size_t kMaxBytes = 32;  // the master's buffer
  Cycles time = 0;  // START
  std::uint8_t address = 0;
  bool read = false;
  bool acknowledged = false;  // the address byte
  std::uint8_t count = 0;  // data bytes that moved
  std::array<std::uint8_t, kMaxBytes> bytes{};
};

// "W 31 0B" (write of register pointer 0x31 and value 0x0B), "R 02" (read of
// one byte 0x02), "W NACK" / "R NACK" (address not acknowledged).
std::string describe(const I2cTransfer& t);

class I2cBus {
 public:
  static constexpr unsigned kAddresses = 128;

  void attach(std::uint8_t address, I2cTarget* target) { targets_[address & 0x7F] = target; }
  I2cTarget* target(std::uint8_t address) const { return targets_[address & 0x7F]; }

  // Bit times of a transfer of `bytes` bytes after the address byte.
  static constexpr Cycles transfer_cycles(std::size_t bytes) {
    return (1 + 9 * (1 + bytes) + 1) * cycles(Timing::I2cBit);
  }

  // The log of transfers, off by default: a device at rest moves about 2400
  // transfers a second, so only the runs that look at it keep it.
  void set_logging(bool on) { logging_ = on; }
  bool logging() const { return logging_; }
  void record(const I2cTransfer& t) {
    if (logging_) log_.push_back(t);
  }
  const std::vector<I2cTransfer>& log() const { return log_; }
  void clear_log() { log_.clear(); }

 private:
  std::array<I2cTarget*, kAddresses> targets_{};
  bool logging_ = false;
  std::vector<I2cTransfer> log_;
};

}  // namespace board::sim
