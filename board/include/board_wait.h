// Bounded waits on hardware flags. Every poll of a status bit (SYNCBUSY,
// OSC16MRDY, NVMCTRL READY, the I2C master's MB and SB, ...) goes through
// wait_until, which gives the flag up after a bound in CPU cycles: a flag
// that never comes ends the wait with false, and the caller goes on with
// its failure path instead of hanging, whether the watchdog runs yet or not.
//
// The bounds are rows of the cycle table (board/cortex_m0plus_cycles.tsv),
// each the longest the hardware may take with a margin; a bound is turned
// into turns of the polling loop at the price the same table gives a turn.
// The cycle benchmark runs each wait with its flag withheld.
#pragma once

#include <stdint.h>

#include "chip/core.h"
#include "cortex_m0plus_cycles.h"

namespace board {

// One turn: the flag's load, its test, the exit branch not taken, the
// count down and the branch back.
constexpr uint32_t kPollTurnCycles = cortex_m0plus::load_store.cycles + cortex_m0plus::alu.cycles +
                                     cortex_m0plus::branch_conditional.cycles + cortex_m0plus::alu.cycles +
                                     cortex_m0plus::branch_conditional_taken.cycles;

constexpr uint32_t kBoundSync = cortex_m0plus::bound_sync.cycles;
constexpr uint32_t kBoundClockReady = cortex_m0plus::bound_clock_ready.cycles;
constexpr uint32_t kBoundWdtSync = cortex_m0plus::bound_wdt_sync.cycles;
constexpr uint32_t kBoundNvmReady = cortex_m0plus::bound_nvm_ready.cycles;
constexpr uint32_t kBoundBusPhase = cortex_m0plus::bound_bus_phase.cycles;
constexpr uint32_t kBoundStartWait = cortex_m0plus::bound_start_wait.cycles;
constexpr uint32_t kBoundSendSlot = cortex_m0plus::bound_send_slot.cycles;
constexpr uint32_t kBoundHalfSecondSlow = cortex_m0plus::bound_half_second_slow.cycles;

// Polls `done()` (one register read) until it is true, for at most
// `bound_cycles` of the CPU clock. True if the flag came.
template <typename Done>
inline bool wait_until(Done done, uint32_t bound_cycles) {
  for (uint32_t turns = bound_cycles / kPollTurnCycles; turns != 0; --turns) {
    if (done()) return true;
    // What the turn costs besides its register read (priced by the model).
    code_cycles(kPollTurnCycles - cortex_m0plus::load_store.cycles);
  }
  return false;
}

}  // namespace board
