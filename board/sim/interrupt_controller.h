// The NVIC of the Cortex-M0+ (32 lines, four priority levels) and the
// system exceptions the board uses (SysTick), with PRIMASK. Interrupts are
// taken only at the virtual board's service points, as the board calls
// deliver(); a handler runs as a nested call and may itself use board
// services, so a more urgent line can preempt it there.
#pragma once

#include <array>
#include <cstdint>

#include "board/sim/peripheral.h"

namespace board::sim {

class VirtualBoard;

using Handler = void (*)();

class InterruptController final : public RegisterDevice {
 public:
  static constexpr unsigned kLines = 32;
  static constexpr unsigned kThreadLevel = 4;  // below the least urgent level 3

  explicit InterruptController(VirtualBoard& board) : board_(board) {}

  void reset();
  void set_handler(unsigned line, Handler handler) { handlers_[line] = handler; }
  void set_systick(Handler handler, unsigned level) {
    systick_handler_ = handler;
    systick_level_ = level;
  }

  void raise(unsigned line) {
    pending_ |= 1u << line;
    if (primask_) ++held_by_primask_[line];
  }
  void raise_systick() { systick_pending_ = true; }
  void set_primask(bool masked) { primask_ = masked; }
  bool primask() const { return primask_; }

  bool enabled(unsigned line) const { return (enabled_ >> line) & 1u; }
  bool pending(unsigned line) const { return (pending_ >> line) & 1u; }
  unsigned level(unsigned line) const { return priority_[line] >> 6; }
  unsigned active_level() const { return active_level_; }
  // Requests of a line that arrived while PRIMASK held them back.
  std::uint64_t held_by_primask(unsigned line) const { return held_by_primask_[line]; }

  // True if something could be taken now; cheap, for the hot path.
  bool has_work() const { return ((pending_ & enabled_) != 0 || systick_pending_) && !primask_ && !in_core_; }
  // With an instruction-level core the core takes the exceptions itself at
  // its own boundaries; the controller only keeps the NVIC's state.
  void take_in_core(bool on) { in_core_ = on; }
  std::uint32_t pending_enabled() const { return pending_ & enabled_; }
  // The core takes a line: it is no longer pending. At the line's
  // exception return a request the peripheral still holds would pend it
  // again; requests here are single events, so none is held.
  void taken(unsigned line) { pending_ &= ~(1u << line); }
  void returned_from(unsigned) {}
  // Takes every pending interrupt more urgent than the running context.
  void deliver();

  std::uint32_t read(std::uint32_t offset, unsigned size) override;
  void write(std::uint32_t offset, unsigned size, std::uint32_t value) override;

 private:
  VirtualBoard& board_;
  std::array<Handler, kLines> handlers_{};
  std::array<std::uint8_t, kLines> priority_{};
  std::uint32_t enabled_ = 0;
  std::uint32_t pending_ = 0;
  Handler systick_handler_ = nullptr;
  unsigned systick_level_ = 3;
  bool systick_pending_ = false;
  bool primask_ = false;
  bool in_core_ = false;
  unsigned active_level_ = kThreadLevel;
  std::array<std::uint64_t, kLines> held_by_primask_{};
};

}  // namespace board::sim
