// PORT group 0 (PA): DIR, OUT, IN with their set/clear/toggle registers,
// PINCFG (PMUXEN, INEN, PULLEN) and PMUX. The board's firmware pins reach
// the pin bank (in board pin numbers, as the firmware and the trace name
// them) with the mode their registers make: output, input with pull-up or
// pull-down, or not driven. A pad reaches a peripheral only when PMUXEN is
// set and PMUX selects that peripheral's function.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <span>

#include "board/sim/peripherals/peripheral.h"
#include "board/sim/peripherals/register_table.h"

namespace board::sim {

class VirtualBoard;
class PinBank;

class Port final : public RegisterDevice {
 public:
  static constexpr unsigned kPads = 32;

  Port(VirtualBoard& board, PinBank& pins);
  void reset();

  // Is the pad handed to this peripheral function (PMUXEN and PMUX)?
  bool routed(unsigned pad, std::uint8_t function) const {
    return (pincfg_[pad] & kPmuxen) != 0 && mux(pad) == function;
  }
  // Moves with every write to PINCFG or PMUX: what routed() says stands
  // until then.
  std::uint64_t routing_version() const { return routing_version_; }
  // The level of a pad that is not a firmware pin, as a part on it drives
  // it (the I2C lines with their pull-ups); pads with none read their pull.
  void connect_pad(unsigned pad, std::function<bool(Cycles)> level) {
    pad_level_[pad] = std::move(level);
    in_stale_ = true;
  }

  // Told each time the pad, driven low by its direction (an open-drain
  // line driven by hand), is let go and rises: the I2C bus's SCL.
  void on_release(unsigned pad, std::function<void()> released) {
    released_ = std::move(released);
    release_pad_ = 1u << pad;
  }

  std::uint32_t read(std::uint32_t offset, unsigned size) override;
  void write(std::uint32_t offset, unsigned size, std::uint32_t value) override;
  static std::span<const RegisterRow> rows();

 private:
  static constexpr std::uint8_t kPmuxen = 1u << 0;
  static constexpr std::uint8_t kInen = 1u << 1;
  static constexpr std::uint8_t kPullen = 1u << 2;
  static constexpr std::uint8_t kNoPin = 0xFF;

  std::uint8_t mux(unsigned pad) const {
    return (pad & 1u) != 0 ? static_cast<std::uint8_t>(pmux_[pad / 2] >> 4) : static_cast<std::uint8_t>(pmux_[pad / 2] & 0xF);
  }
  [[gnu::always_inline]] bool pad_in(unsigned pad, Cycles now);
  // Brings the pin bank up to the registers for the pads in `mask`.
  void update_pins(std::uint32_t mask);
  // Sorts the pads whose input buffer is on into those whose level follows
  // from the registers and the pins' modes (kept in fixed_in_) and those a
  // part drives or a trace watches (live_pads_, asked on every read of IN).
  void sort_inputs(Cycles now);

  VirtualBoard& board_;
  PinBank& pins_;
  std::array<std::uint8_t, kPads> board_pin_{};  // PAnn -> board pin, or kNoPin
  std::uint32_t firmware_pads_ = 0;
  std::uint32_t inen_pads_ = 0;  // pads whose input buffer is on
  std::uint32_t dir_ = 0;
  std::uint32_t out_ = 0;
  std::array<std::uint8_t, kPads> pincfg_{};
  std::array<std::uint8_t, kPads / 2> pmux_{};
  std::array<std::function<bool(Cycles)>, kPads> pad_level_{};
  std::uint64_t routing_version_ = 0;
  std::function<void()> released_;
  std::uint32_t release_pad_ = 0;
  // What a read of IN needs, kept until a register or the pin bank changes.
  bool in_stale_ = true;
  std::uint64_t pins_version_ = 0;
  std::uint32_t fixed_in_ = 0;
  std::uint32_t live_pads_ = 0;
};

}  // namespace board::sim
