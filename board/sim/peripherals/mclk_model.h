// MCLK: the CPU divider and the bus clock masks, from the chip's layout. A
// peripheral whose mask bit is clear does nothing: each model asks here.
// The dividers of the low-power and backup domains are kept as written;
// the clock-ready interrupt is not modelled.
#pragma once

#include <chip/saml21e17b.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <span>

#include "board/sim/peripherals/peripheral.h"
#include "board/sim/peripherals/register_table.h"

namespace board::sim {

class VirtualBoard;

class MclkModel final : public RegisterDevice {
 public:
  explicit MclkModel(VirtualBoard& board) : board_(board) {}
  void reset();
  std::uint32_t read(std::uint32_t offset, unsigned size) override;
  void write(std::uint32_t offset, unsigned size, std::uint32_t value) override;
  static std::span<const RegisterRow> rows();

  // Counts the writes: a model that keeps what the masks make of it asks
  // whether they may have changed.
  std::uint64_t epoch() const { return epoch_; }
  std::uint32_t cpu_divider() const {
    const std::uint32_t d = regs_[offsetof(::Mclk, CPUDIV)];
    return d != 0 ? d : 1;
  }
  bool apba_on(std::uint32_t bit) const { return (word(offsetof(::Mclk, APBAMASK)) & bit) != 0; }
  bool apbb_on(std::uint32_t bit) const { return (word(offsetof(::Mclk, APBBMASK)) & bit) != 0; }
  bool apbc_on(std::uint32_t bit) const { return (word(offsetof(::Mclk, APBCMASK)) & bit) != 0; }
  // Called after every write of a register: for a model whose time runs
  // only with its bus clock.
  void on_change(void (*callback)(void*), void* context) {
    callback_ = callback;
    context_ = context;
  }

 private:
  std::uint32_t word(std::uint32_t offset) const {
    std::uint32_t v;
    std::memcpy(&v, regs_.data() + offset, sizeof v);  // little-endian, as the chip
    return v;
  }

  VirtualBoard& board_;
  std::array<std::uint8_t, sizeof(::Mclk)> regs_{};
  std::uint64_t epoch_ = 0;
  void (*callback_)(void*) = nullptr;
  void* context_ = nullptr;
};

}  // namespace board::sim
