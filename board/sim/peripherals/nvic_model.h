// The NVIC of the Cortex-M0+ (32 lines, four priority levels) and the
// system exceptions the board uses (SysTick), with PRIMASK. Interrupts are
// taken only at the virtual board's service points, as the board calls
// deliver(); a handler runs as a nested call and may itself use board
// services, so a more urgent line can preempt it there.
//
// A peripheral's request is a level, as on the chip: it stays pending for
// as long as the peripheral holds it (its flag and enable both set), so a
// handler that leaves its flag set is entered again at once.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "board/sim/peripherals/peripheral.h"
#include "board/sim/peripherals/preemption.h"
#include "board/sim/peripherals/register_table.h"

namespace board::sim {

class VirtualBoard;

using Handler = void (*)();

class InterruptController final : public RegisterDevice {
 public:
  static constexpr unsigned kLines = 32;
  static constexpr unsigned kThreadLevel = exceptions::kThreadPriority;

  explicit InterruptController(VirtualBoard& board) : board_(board) {}

  void reset();
  void set_handler(unsigned line, Handler handler) { handlers_[line] = handler; }
  void set_systick_handler(Handler handler) { systick_handler_ = handler; }
  // From SHPR3 (the top two bits of its SysTick byte).
  void set_systick_level(unsigned level) { systick_level_ = level; }

  // A peripheral's request line: high while its flag and enable are set.
  void set_line(unsigned line, bool high) {
    const std::uint32_t bit = 1u << line;
    if (!high) {
      level_ &= ~bit;
      return;
    }
    if ((level_ & bit) == 0 && primask_) ++held_by_primask_[line];
    level_ |= bit;
    pending_ |= bit;
  }
  void raise_systick() { systick_pending_ = true; }
  // A line enabled and pending as software before the firmware left it
  // (ISER and ISPR written, no peripheral holding the request).
  void leave_pending(unsigned line) {
    enabled_ |= 1u << line;
    pending_ |= 1u << line;
  }
  void set_primask(bool masked) { primask_ = masked; }
  bool primask() const { return primask_; }

  bool enabled(unsigned line) const { return (enabled_ >> line) & 1u; }
  bool pending(unsigned line) const { return (pending_ >> line) & 1u; }
  unsigned level(unsigned line) const { return priority_[line] >> 6; }
  unsigned active_level() const { return active_level_; }
  // Requests of a line that arrived while PRIMASK held them back.
  std::uint64_t held_by_primask(unsigned line) const { return held_by_primask_[line]; }

  // True if something could be taken now; cheap, for the hot path.
  bool has_work() const {
    return ((pending_ & enabled_) != 0 || systick_pending_) && !primask_ && !in_core_ && !fetch_stalled_;
  }
  // While the flash controller erases or programs the main array the CPU
  // cannot fetch a handler's first instruction (nor any other): requests
  // stay pending until the flash is readable again. A reset ends it.
  void stall_fetches(bool on) { fetch_stalled_ = on; }
  bool in_core() const { return in_core_; }
  // With an instruction-level core the core takes the exceptions itself at
  // its own boundaries; the controller only keeps the NVIC's state.
  void take_in_core(bool on) { in_core_ = on; }
  std::uint32_t pending_enabled() const { return pending_ & enabled_; }
  // The core takes a line: it is no longer pending, however its request
  // stands; at the line's exception return a request still held pends it
  // again, as deliver() does around a host handler. SysTick likewise.
  void taken(unsigned line) { pending_ &= ~(1u << line); }
  void returned_from(unsigned line) { pending_ |= level_ & (1u << line); }
  bool systick_pending() const { return systick_pending_; }
  void systick_taken() { systick_pending_ = false; }
  unsigned systick_level() const { return systick_level_; }
  // Takes every pending interrupt more urgent than the running context.
  void deliver();

  std::uint32_t read(std::uint32_t offset, unsigned size) override;
  void write(std::uint32_t offset, unsigned size, std::uint32_t value) override;
  static std::span<const RegisterRow> rows();

 private:
  VirtualBoard& board_;
  std::array<Handler, kLines> handlers_{};
  std::array<std::uint8_t, kLines> priority_{};
  std::uint32_t enabled_ = 0;
  std::uint32_t pending_ = 0;
  std::uint32_t level_ = 0;  // request lines held high
  Handler systick_handler_ = nullptr;
  unsigned systick_level_ = 0;  // SHPR3 resets to 0, the most urgent level
  bool systick_pending_ = false;
  bool primask_ = false;
  bool in_core_ = false;
  bool fetch_stalled_ = false;
  unsigned active_level_ = kThreadLevel;
  std::array<std::uint64_t, kLines> held_by_primask_{};
};

}  // namespace board::sim
