// MCLK: the CPU divider and the bus clock masks.
#pragma once

#include <cstdint>

#include "board/sim/peripherals/peripheral.h"
#include "board/sim/peripherals/register_bytes.h"

namespace board::sim {

// Kept as written. A peripheral whose APBC bit is clear does nothing.
class MclkModel final : public RegisterDevice {
 public:
  void reset();
  std::uint32_t read(std::uint32_t offset, unsigned size) override { return regs_.get(offset, size); }
  void write(std::uint32_t offset, unsigned size, std::uint32_t value) override {
    regs_.set(offset, size, value);
    ++epoch_;
  }
  std::uint64_t epoch() const { return epoch_; }
  std::uint32_t cpu_divider() const {
    const std::uint32_t d = regs_.get(0x04, 1);
    return d != 0 ? d : 1;
  }
  bool apbc_on(std::uint32_t bit) const { return (regs_.get(0x1C, 4) & bit) != 0; }

 private:
  RegisterBytes<0x28> regs_;
  std::uint64_t epoch_ = 0;
};

}  // namespace board::sim
