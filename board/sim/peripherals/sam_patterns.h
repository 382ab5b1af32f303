// The register shapes the SAM peripherals repeat, written once for every
// model: an interrupt-enable register reached through an INTENSET/INTENCLR
// pair, INTFLAG written one to clear, the interrupt request as a level
// (flags and enables), and SYNCBUSY bits that read busy for the
// synchronisation time of a write. The I2C master's data path keeps its own
// flag code where it is measured hot (see sercom_i2c_master_model.cpp).
#pragma once

#include <cstdint>

#include "board/sim/host/virtual_board.h"

namespace board::sim {

// INTENSET/INTENCLR and INTFLAG of one peripheral, with its `implemented`
// flags (the others are reserved: they read 0, writes to them do nothing).
class InterruptFlags {
 public:
  explicit constexpr InterruptFlags(std::uint8_t implemented) : implemented_(implemented) {}

  void reset() { enabled_ = flags_ = 0; }
  std::uint8_t enabled() const { return enabled_; }
  std::uint8_t flags() const { return flags_; }
  // Writes: a one in INTENSET enables, a one in INTENCLR disables, a one
  // in INTFLAG clears the flag; zeros leave every bit as it is.
  void write_intenset(std::uint32_t v) { enabled_ |= static_cast<std::uint8_t>(v & implemented_); }
  void write_intenclr(std::uint32_t v) { enabled_ &= static_cast<std::uint8_t>(~v); }
  void write_intflag(std::uint32_t v) { flags_ &= static_cast<std::uint8_t>(~v); }
  // The peripheral's own doing.
  void raise(std::uint8_t f) { flags_ |= static_cast<std::uint8_t>(f & implemented_); }
  void lower(std::uint8_t f) { flags_ &= static_cast<std::uint8_t>(~f); }
  bool set(std::uint8_t f) const { return (flags_ & f) != 0; }
  // The request line: high while a flag and its enable are both set.
  bool request() const { return (flags_ & enabled_) != 0; }

 private:
  std::uint8_t implemented_;
  std::uint8_t enabled_ = 0;
  std::uint8_t flags_ = 0;
};

// SYNCBUSY: a write to a synchronised register sets its bit for the
// synchronisation time; a poll of SYNCBUSY waits it out in one host step
// (VirtualBoard::wait_if_polled).
class SyncBusy {
 public:
  void reset() {
    until_ = 0;
    bits_ = 0;
    polled_ = ~std::uint64_t{0};
  }
  // Bits still busy from an earlier write stay busy with the new one.
  void start(Cycles now, std::uint32_t bits, Cycles duration) {
    bits_ = (now < until_ ? bits_ : 0) | bits;
    until_ = now + duration;
  }
  std::uint32_t busy(Cycles now) const { return now < until_ ? bits_ : 0; }
  Cycles until() const { return until_; }
  // A read of SYNCBUSY by the firmware.
  std::uint32_t read(VirtualBoard& board) {
    board.wait_if_polled(until_, polled_);
    return busy(board.now());
  }

 private:
  Cycles until_ = 0;
  std::uint32_t bits_ = 0;
  std::uint64_t polled_ = ~std::uint64_t{0};  // the board's access count at the last busy read
};

}  // namespace board::sim
