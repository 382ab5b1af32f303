// The I2C bus of the board, with the parts attached to it, and its log as a
// logic analyser would show it. The master (the SERCOM model) drives the
// phases byte by byte and times them from its own BAUD.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "board/sim/host/timing.h"

namespace board::sim {

// A part on the bus, seen from the master, one byte at a time.
class I2cTarget {
 public:
  virtual ~I2cTarget() = default;
  // Acknowledges its address at this time?
  virtual bool acknowledge(Cycles now) = 0;
  // A data byte of a write transfer (`first`: the first after the address);
  // true if acknowledged.
  virtual bool write_byte(std::uint8_t byte, bool first, Cycles now) = 0;
  // The next byte of a read transfer, or nothing if the part lets go of
  // the bus in the middle of it (the master sees a bus error).
  virtual std::optional<std::uint8_t> read_byte(bool first, Cycles now) = 0;
  // STOP or a repeated START ended the transfer.
  virtual void end_transfer(Cycles) {}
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

  void attach(std::uint8_t address, I2cTarget* target) {
    targets_[address & 0x7F] = target;
    attached_.clear();
    for (I2cTarget* t : targets_)
      if (t != nullptr) attached_.push_back(t);
  }
  I2cTarget* target(std::uint8_t address) const { return targets_[address & 0x7F]; }
  // Does any part hold SCL low now?
  bool held(Cycles now) const {
    for (I2cTarget* t : attached_)
      if (t->holds_bus(now)) return true;
    return false;
  }

  // A part that was acknowledged for a byte the master never clocks (an
  // ACK on the last byte of a read, then STOP) drives that byte's bits on
  // SDA, MSB first, one a clock, until they are out; a power-on frees it.
  void part_drives_sda(std::uint8_t byte) {
    sda_byte_ = byte;
    sda_bits_left_ = 8;
  }
  // SDA as the part drives it: low while its current bit is 0.
  bool sda_low() const { return sda_bits_left_ != 0 && (sda_byte_ & 0x80u) == 0; }
  // One SCL clock on the bus (the master's, or one driven by hand).
  void scl_clock() {
    if (sda_bits_left_ == 0) return;
    --sda_bits_left_;
    sda_byte_ = static_cast<std::uint8_t>(sda_byte_ << 1);
  }
  void release_sda() { sda_bits_left_ = 0; }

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
  std::vector<I2cTarget*> attached_;
  bool logging_ = false;
  std::vector<I2cTransfer> log_;
  std::uint8_t sda_byte_ = 0;
  unsigned sda_bits_left_ = 0;
};

}  // namespace board::sim
