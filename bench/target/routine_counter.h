// Runs single routines of a linked Cortex-M0+ image instruction by
// instruction (Unicorn, Cortex-M0 model) and counts what they spend, for
// the cycle benchmark.
//
// The image is loaded as the reset handler leaves it (data copied, bss
// zero); snapshot() keeps the memory as it is and reset() goes back to it.
// Memory is plain memory throughout: flash, SRAM, the low-power SRAM that
// holds the benchmark's own buffers, the peripheral bridges, the I/O port
// and the core's private peripherals. A routine is called as the AAPCS
// says: arguments in r0 to r3, the stack at the top of SRAM, and a return
// address in erased flash where the run stops.
//
// Each instruction is priced from the Cortex-M0+ table (thumb_pricing) at
// zero wait states. Apart from the cycles a run counts the flash accesses
// (one per 32-bit instruction word fetched in program order, again after
// every change of flow, and one per load from flash; code in SRAM fetches
// without waiting), the misses of the flash cache, empty when the routine
// starts, and the loads and stores through the peripheral bridges; a load
// or store through the single-cycle I/O port costs a cycle less. Each span
// with interrupts masked (from a CPSID i or an MSR PRIMASK that sets it to
// the CPSIE i or MSR that clears it, both included, the masking one not)
// is counted whatever else is counted or excluded.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "board/sim/core/elf_image.h"
#include "board/sim/core/memory_map.h"

namespace bench::target {

struct Counts {
  std::int64_t cycles = 0;  // at zero wait states
  std::int64_t flash_accesses = 0;
  std::int64_t cache_misses = 0;
  std::int64_t peripheral_accesses = 0;
  Counts& operator+=(const Counts& o);
  friend Counts operator-(Counts a, const Counts& b);
  friend bool operator==(const Counts&, const Counts&) = default;
};

struct MaskedSpan {
  std::uint32_t at;  // the masking instruction
  std::uint32_t lr;  // LR when it ran: the caller of a function that only masks
  Counts counts;
};

// Counts only from the return of the function at `after_return_of` to the
// first store that writes `until_store_to` (that store's instruction
// included).
struct Window {
  std::uint32_t after_return_of;
  std::uint32_t until_store_to;
};

struct Call {
  std::uint32_t entry;
  std::vector<std::uint32_t> arguments;  // r0, r1, ...
  // Code whose cost is counted apart: [begin, end) address ranges.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> excluded;
  std::optional<Window> window;
  bool until_unmasked = false;  // stop at the end of the first masked span
};

struct Outcome {
  std::uint32_t result = 0;  // r0
  Counts counts;             // what the counted code spent
  Counts excluded;           // what the excluded ranges spent
  std::uint64_t instructions = 0;
  std::uint32_t lowest_sp = 0;
  std::vector<MaskedSpan> masked;
  bool window_opened = false;
  bool window_closed = false;
};

class RoutineCounter {
 public:
  static constexpr std::uint32_t kStackTop = board::sim::cpu::kSramBase + board::sim::cpu::kSramSize;
  static constexpr std::uint64_t kMaxInstructions = 5'000'000;

  explicit RoutineCounter(const board::sim::cpu::ElfImage& image);
  ~RoutineCounter();
  RoutineCounter(const RoutineCounter&) = delete;
  RoutineCounter& operator=(const RoutineCounter&) = delete;

  void write(std::uint32_t address, std::span<const std::uint8_t> bytes);
  std::vector<std::uint8_t> read(std::uint32_t address, std::uint32_t size) const;
  void snapshot();
  // Back to the snapshot; forgets the read effects.
  void reset();
  // What a peripheral does when the code reads `address` (until the next
  // reset), before the read takes its value: write `bytes` at `target`
  // (a flag the hardware clears on a read of its data register).
  void on_read(std::uint32_t address, std::uint32_t target, std::vector<std::uint8_t> bytes);
  // The flash cache's geometry for the next runs; the table's by default.
  void use_cache(unsigned lines, unsigned line_bytes);
  void use_table_cache();

  // Runs `call` to its return (or the end of its first masked span);
  // throws std::runtime_error on a fault, an instruction ARMv6-M lacks, or
  // no return within kMaxInstructions.
  Outcome run(const Call& call);

 private:
  struct State;
  std::unique_ptr<State> s_;
};

}  // namespace bench::target
