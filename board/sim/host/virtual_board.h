// The virtual board: one clock of 8 MHz cycles for everything, the chip's
// peripheral models on their bus addresses, the interrupt controller, the
// pins, the UART line and the I2C bus. Time moves only through spend(),
// which the register accesses and the board layer's code costs call;
// interrupts are taken there.
//
// The firmware runs in a context of its own (board/sim/host/firmware_context.h).
// The host runs it up to a time of its choice: when virtual time reaches
// that stop, wherever the firmware is, the board hands control back, and the
// next run resumes it there. Only a reset ends a context.
//
// There is one board, as there is one chip: the firmware's globals are one
// set, so the board's hardware state is the one global of the host code.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "board/sim/host/firmware_context.h"
#include "board/sim/host/register_fast_path.h"
#include "board/sim/parts/i2c_bus.h"
#include "board/sim/peripherals/nvic_model.h"
#include "board/sim/peripherals/peripheral.h"
#include "board/sim/peripherals/withheld_flag.h"
#include "board/sim/parts/pins.h"
#include "board/sim/host/timing.h"
#include "board/sim/host/unmodelled_log.h"
#include "board/sim/parts/uart_line.h"

namespace board::sim {

struct ResetRecord {
  Cycles time;
  ResetCause cause;
};

class VirtualBoard {
 public:
  VirtualBoard();
  ~VirtualBoard();
  VirtualBoard(const VirtualBoard&) = delete;
  VirtualBoard& operator=(const VirtualBoard&) = delete;

  Cycles now() const { return bus_.now; }

  // Spends CPU or bus time; events that fall inside fire at their time and
  // interrupts are taken as they come.
  // The fast path (no event inside the span) is a compare and a store; the
  // events are handled out of line so that callers stay small.
  void spend(Cycles c) {
    if (!spend_quick(c)) [[unlikely]]
      spend_through_events(bus_.now + c);
  }
  // Takes pending interrupts now (after a register write, an unmask).
  void take_interrupts() {
    if (interrupts_.has_work()) interrupts_.deliver();
  }
  // A wait on a flag that can change only at `t` (kNever: only at some
  // model's next event): the clock moves there in one step, through
  // whatever events and interrupts come first. This is what a polling loop
  // on the chip amounts to, at the cost of one host step.
  void idle_until(Cycles t) {
    if (t == kNever) t = bus_.next_event;
    if (t == kNever) return;  // nothing will change it: the caller spins, as the chip would
    if (idle_wakes_) [[unlikely]] {
      idle_until_woken(t);
      return;
    }
    if (t > bus_.now) spend(t - bus_.now);
  }
  // The same for a `t` after now that comes before every event, with no
  // core to wake: the clock moves there and true; otherwise nothing moves
  // and false, and the caller takes idle_until's way.
  bool idle_quick(Cycles t) {
    if (t >= bus_.next_event || idle_wakes_) [[unlikely]]
      return false;
    bus_.now = t;
    return true;
  }
  // A core that takes interrupts itself (the instruction-level one) ends
  // such a wait at the first event after which `wakes` says it would take
  // one, as the chip's core leaves its polling loop for the handler and
  // polls again on return: a long wait then drops no tick.
  void wake_idle_when(std::function<bool()> wakes) { idle_wakes_ = std::move(wakes); }
  // For a model's status that reads busy until `until` (a register
  // synchronisation): a read that follows the model's last busy read with
  // no register access between them is a poll loop, and the clock moves to
  // `until` in one step; a single look sees the status as it stands.
  // `last_busy_read` is the model's record of that read.
  void wait_if_polled(Cycles until, std::uint64_t& last_busy_read);

  // Models.
  void map(std::uint32_t base, std::uint32_t size, RegisterDevice* device);
  // The same with host cells that the caller owns and keeps for the board's
  // whole life (a flash area whose address the firmware holds from load).
  void map(std::uint32_t base, std::uint32_t size, RegisterDevice* device, void* cells);
  void add_timed(TimedDevice* device);
  // The model mapped at a bus address and the offset into it; null where
  // none is (an instruction-level core's view of the bus).
  RegisterDevice* device_at(std::uint32_t address, std::uint32_t& offset) const;
  void reschedule();  // a timed device's next event changed
  void on_reset(std::function<void(ResetCause)> hook) { reset_hooks_.push_back(std::move(hook)); }

  InterruptController& interrupts() { return interrupts_; }
  // Flags the models withhold (model faults; a power cut clears them).
  WithheldFlags& withheld() { return withheld_; }
  bool withheld(WithheldFlag f) const { return withheld_.withheld(f); }
  PinBank& pins() { return pins_; }
  UartLine& uart() { return uart_; }
  I2cBus& i2c() { return i2c_; }
  // Register accesses no model implements (board/sim/host/unmodelled_log.h).
  UnmodelledLog& unmodelled() { return unmodelled_; }
  // For a model: records an access it does not implement, now.
  // For a model's default branches: records the access, which does nothing
  // (a read gives 0).
  std::uint32_t unmodelled_read(const char* peripheral, std::span<const RegisterRow> rows, std::uint32_t offset,
                                unsigned size) {
    unmodelled_.add(bus_.now, peripheral, rows, offset, size, false, 0);
    return 0;
  }
  void unmodelled_write(const char* peripheral, std::span<const RegisterRow> rows, std::uint32_t offset, unsigned size,
                        std::uint32_t value) {
    unmodelled_.add(bus_.now, peripheral, rows, offset, size, true, value);
  }

  // Spends the time if no event falls inside the span and returns true;
  // otherwise spends nothing and returns false, and the caller takes its
  // slow path through spend(). Lets the board services keep their common
  // case free of calls.
  bool spend_quick(Cycles c) {
    const Cycles target = bus_.now + c;
    if (target >= bus_.next_event) return false;
    bus_.now = target;
    return true;
  }

  // Register bus, used by the firmware's register cells. The firmware
  // names its peripheral on every access and mostly touches one block many
  // times in a row, so the last block found is kept at hand.
  void* block(std::uint32_t base) {
    if (base == bus_.last_block->base) [[likely]]
      return bus_.last_block->host;
    return find_block(base);
  }
  std::uint32_t read_register(const void* cell, unsigned size) {
    const auto p = reinterpret_cast<std::uintptr_t>(cell);
    const auto start = reinterpret_cast<std::uintptr_t>(bus_.last_block->host);
    if (p - start < bus_.last_block->size && spend_quick(cycles(Timing::RegisterAccess))) [[likely]] {
      ++bus_.register_accesses;
      return bus_.last_block->device->read(static_cast<std::uint32_t>(p - start), size);
    }
    return read_register_slow(cell, size);
  }
  void write_register(void* cell, unsigned size, std::uint32_t value) {
    const auto p = reinterpret_cast<std::uintptr_t>(cell);
    const auto start = reinterpret_cast<std::uintptr_t>(bus_.last_block->host);
    if (p - start < bus_.last_block->size && spend_quick(cycles(Timing::RegisterAccess))) [[likely]] {
      ++bus_.register_accesses;
      // A model whose own events move with the write reschedules them itself.
      bus_.last_block->device->write(static_cast<std::uint32_t>(p - start), size, value);
      take_interrupts();
      return;
    }
    write_register_slow(cell, size, value);
  }

  // The block of the last access, as the code an interrupt handler
  // preempts left it: given back at the handler's return, so that the
  // interrupted code's next access takes the fast path again. A block kept
  // across a new mapping is dropped (the windows may have moved).
  struct HeldBlock {
    const void* window;
    std::uint64_t maps;
  };
  HeldBlock hold_block() const { return {bus_.last_block, maps_}; }
  void restore_block(HeldBlock held) {
    if (held.maps == maps_) bus_.last_block = static_cast<const BusBlock*>(held.window);
  }

  // The state the board layer's inline register accesses share with the
  // board (board/sim/host/register_fast_path.h); the device that runs this
  // board makes it the running bus.
  BusState* bus_state() { return &bus_; }

  // Register reads and writes by the firmware since the board was made: each is one
  // host step, so a wait that polls turn by turn shows in this count.
  std::uint64_t register_accesses() const { return bus_.register_accesses; }
  // The same for a core that reaches the models through its own bus (the
  // instruction-level one), before it asks the model.
  void count_register_access() { ++bus_.register_accesses; }

  // millis() at power-on, as the bench chose it.
  std::uint32_t start_millis() const { return start_millis_; }
  void set_start_millis(std::uint32_t ms) { start_millis_ = ms; }

  // The time of the next event the board knows of (a model's, or the
  // host's stop): a model whose flag cannot change before then lets a poll
  // of it wait until then.
  Cycles next_event() const { return bus_.next_event; }

  // Resets the chip: firmware RAM, peripherals, interrupt state, pins; the
  // firmware's context is discarded, and the next run starts a fresh one
  // from the reset path. A power-on also resets the parts on the board
  // (they lose their supply).
  void reset(ResetCause cause);
  // Requests a reset from inside a model. From the firmware's context it
  // leaves that context for good, and the host resets the chip; called from
  // the host (a test driving the firmware directly) it resets at once and
  // returns, and the caller must touch nothing of the chip after it.
  void reset_now(ResetCause cause);
  const std::vector<ResetRecord>& resets() const { return resets_; }

  // The firmware's entry: what a fresh context runs (the board layer's
  // start-up, setup(), then loop() for ever). Set once, by the test bench.
  void set_firmware(FirmwareContext::Entry entry, void* argument);
  enum class Stop { Time, PassEnd, Reset };
  // Runs the firmware until virtual time reaches `until`. With
  // `to_boundary` it stops earlier at the end of a pass of loop() or at a
  // reset (before the fresh context starts); without, resets on the way
  // start fresh contexts and the run goes on. Throws std::runtime_error
  // with the message of a host model's error inside a firmware call; the
  // run cannot go on after one.
  Stop run_firmware(Cycles until, bool to_boundary = false);
  // True while the firmware waits at the end of a pass of loop(), where the
  // last run with `to_boundary` left it.
  bool between_passes() const { return firmware_ && firmware_->started() && handed_back_ == HandBack::PassEnd; }
  // Firmware side: a pass of loop() has ended.
  void end_of_pass() {
    if (stop_at_pass_end_) [[unlikely]]
      hand_back(HandBack::PassEnd);
  }
  // A host model failed inside a firmware call (a file that cannot be
  // written): at the board's next time step, once the model has returned,
  // the firmware's context is left for good and the run ends with the
  // message.
  void fail(const std::string& message);
  bool failed() const { return failed_; }
  const std::string& failure() const { return failure_; }

 private:
  struct Window : BusBlock {
    std::unique_ptr<std::uint64_t[]> owned;
  };
  enum class HandBack { None, Stop, PassEnd, Reset, Failure };
  void run_events();
  [[gnu::noinline]] void at_stop();
  void hand_back(HandBack why);
  [[noreturn]] void leave_firmware(HandBack why);
  [[gnu::noinline]] void spend_through_events(Cycles target);
  void idle_until_woken(Cycles t);
  void* find_block(std::uint32_t base);
  const Window* window_of(const void* cell, std::uint32_t& offset);
  [[gnu::noinline]] std::uint32_t read_register_slow(const void* cell, unsigned size);
  [[gnu::noinline]] void write_register_slow(void* cell, unsigned size, std::uint32_t value);

  // The clock, the next event, the access count and the last block, where
  // the board layer's inline accesses see them too.
  BusState bus_;
  std::uint64_t reschedules_ = 0;  // calls of reschedule(), for run_events()
  Cycles stop_at_ = kNever;  // the host's stop, part of bus_.next_event
  bool stop_at_pass_end_ = false;
  std::unique_ptr<FirmwareContext> firmware_;
  HandBack handed_back_ = HandBack::None;
  ResetCause reset_requested_ = ResetCause::PowerOn;
  bool failed_ = false;
  std::string failure_;
  InterruptController interrupts_;
  WithheldFlags withheld_;
  PinBank pins_;
  UartLine uart_;
  I2cBus i2c_;
  UnmodelledLog unmodelled_;
  std::vector<Window> windows_;
  std::uint64_t maps_ = 0;  // calls of map()
  // The block of the last access that has a model (a block without one is
  // left to the slow path); starts as an empty window of no address.
  Window no_window_{{~std::uint32_t{0}, 0, nullptr, nullptr}, nullptr};
  // Every block found so far, by a hash of its base: an interrupt handler
  // touches blocks of its own between two accesses of the code it stopped.
  static constexpr std::size_t kFoundBlocks = 16;
  static std::size_t found_slot(std::uint32_t base) { return ((base >> 10) ^ (base >> 20)) % kFoundBlocks; }
  std::array<const Window*, kFoundBlocks> found_blocks_{};
  std::vector<TimedDevice*> timed_;
  // Each timed device's next event as last asked, in the order of timed_:
  // an event asks again only the devices that fired, not every one.
  std::vector<Cycles> timed_next_;
  std::vector<std::function<void(ResetCause)>> reset_hooks_;
  std::function<bool()> idle_wakes_;
  std::vector<ResetRecord> resets_;
  std::uint32_t start_millis_ = 0;
};

namespace detail {
inline VirtualBoard* current_board = nullptr;
VirtualBoard& load_time_board();  // board/sim/peripherals/chip.cpp
}  // namespace detail

// The board the firmware runs on now; set by the virtual device that owns it.
inline VirtualBoard& the_board() {
  return detail::current_board != nullptr ? *detail::current_board : detail::load_time_board();
}

}  // namespace board::sim
