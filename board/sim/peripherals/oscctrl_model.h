// OSCCTRL: the 16 MHz RC oscillator (OSC16M) with its frequency select, its
// enable and its ready flag. It leaves reset on, at 4 MHz; FSEL takes
// effect only while it is off (the data sheet allows the change only then).
// Enabled, it gives its clock once OSC16MRDY rises after the start-up time;
// disabled, its clock stops at once and OSC16MRDY falls after the stop
// time. Enabled again before the flag fell (the data sheet asks for it to
// read 0 first), the run ends with the reason [U: what the chip does then].
#pragma once

#include <cstdint>
#include <span>

#include "board/sim/peripherals/peripheral.h"
#include "board/sim/peripherals/register_table.h"

namespace board::sim {

class VirtualBoard;

class OscctrlModel final : public RegisterDevice {
 public:
  explicit OscctrlModel(VirtualBoard& board) : board_(board) {}
  void reset();
  // The oscillator's output now, 0 while off or starting.
  std::uint32_t osc16m_hz() const;
  // Not starting: its output stays as it is until the next write.
  bool settled() const;

  std::uint32_t read(std::uint32_t offset, unsigned size) override;
  void write(std::uint32_t offset, unsigned size, std::uint32_t value) override;
  static std::span<const RegisterRow> rows();
  void on_change(void (*callback)(void*), void* context) {
    callback_ = callback;
    context_ = context;
  }

 private:
  VirtualBoard& board_;
  std::uint8_t ctrl_ = 0;
  std::uint32_t running_hz_ = 0;  // the frequency it started at
  Cycles ready_at_ = 0;  // OSC16MRDY rises (enabled)
  Cycles falls_at_ = 0;  // OSC16MRDY falls (disabled)
  void (*callback_)(void*) = nullptr;
  void* context_ = nullptr;
};

}  // namespace board::sim
