// A Cortex-M0+ that runs a linked image instruction by instruction
// (Unicorn, Cortex-M mode) on the virtual board: the chip's memory map with
// flash holding the image, SRAM, and every peripheral access going to the
// board's own register models; ARMv6-M exceptions (priorities, PRIMASK,
// eight-word stacking, EXC_RETURN, pending and tail-chained); and virtual
// time from the Cortex-M0+ cycle table.
//
// Time: each block of straight code is priced once, the first time it
// runs, and charged to the board every time it runs, before it runs, with
// the flash wait states of the cache lines it misses. Peripheral registers
// are read and written at the time so reached, and the board's events and
// interrupts fall between blocks.
//
// A fault the chip would answer with a hard fault (a bus error, an
// undefined instruction, a vector that is not Thumb code, a stack outside
// SRAM) stops the run: the registers and the faulting address are kept for
// the timeline, and the core runs no further.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "board/sim/core/elf_image.h"
#include "board/sim/host/timing.h"

namespace board::sim {
class VirtualBoard;
class Chip;
}  // namespace board::sim

namespace board::sim::cpu {

struct CoreFault {
  Cycles time = 0;
  std::string reason;          // what the chip would fault on
  std::uint32_t address = 0;   // the faulting address (data, vector or stack)
  std::array<std::uint32_t, 17> registers{};  // r0..r12, sp, lr, pc, xpsr
  std::string function;        // the function holding pc, if the image names it
  // "hard fault: REASON at 0xADDRESS, pc 0x... (FUNCTION) lr ... sp ... r0 ..."
  std::string line() const;
};

class CortexM0Plus {
 public:
  // Maps the image and the board's models; the core starts from the reset
  // vector at the board's next reset (it registers for the board's resets).
  CortexM0Plus(VirtualBoard& board, Chip& chip, const ElfImage& image);
  ~CortexM0Plus();
  CortexM0Plus(const CortexM0Plus&) = delete;
  CortexM0Plus& operator=(const CortexM0Plus&) = delete;

  enum class Stop { Time, PassStart, Reset, Fault };
  // Runs until virtual time reaches `until`; with `to_pass` it stops
  // earlier as loop() is entered (a pass of the main loop begins) or at a
  // reset. Returns Fault, doing nothing, once a fault has stopped the core.
  Stop run(Cycles until, bool to_pass = false);

  const std::optional<CoreFault>& fault() const { return fault_; }
  // Reads the core's memory (flash or SRAM) as the firmware would see it.
  void read_memory(std::uint32_t address, void* out, std::size_t bytes) const;
  std::uint64_t blocks_run() const { return blocks_run_; }
  std::uint64_t exceptions_taken() const { return exceptions_taken_; }
  std::uint64_t tail_chains() const { return tail_chains_; }
  // Passes of loop() begun.
  std::uint64_t passes() const { return loop_entries_; }

 private:
  struct State;
  std::unique_ptr<State> s_;
  std::optional<CoreFault> fault_;
  std::uint64_t blocks_run_ = 0;
  std::uint64_t exceptions_taken_ = 0;
  std::uint64_t tail_chains_ = 0;
  std::uint64_t loop_entries_ = 0;
};

}  // namespace board::sim::cpu
