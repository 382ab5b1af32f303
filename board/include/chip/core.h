// What the board layer asks of the core beyond registers: PRIMASK, waiting
// for an interrupt, and the time its own code takes.
//
// On the device these are single instructions, and code takes its time by
// running. On the host the board layer's code runs natively, so it tells
// the virtual board what it would cost on the Cortex-M0+ (code_cycles) and
// where the core would sleep (wait_for_interrupt); both are empty on the
// device.
#pragma once

#include <stdint.h>

namespace board {
// The board layer's own code, each call's cost beyond its register
// accesses on the Cortex-M0+: estimates the virtual board's timing table
// holds with their reasons (board/sim/host/timing.h).
enum class Code : uint8_t {
  Millis,      // millis(): call, load, return
  PinMode,     // pinMode(): call, table look-up, mask, return
  PinWrite,    // digitalWrite()
  PinRead,     // digitalRead()
  SerialCall,  // a Serial1 call: ring index arithmetic
  WireCall,    // a Wire transfer's own code
  WireBuffer,  // Wire.available() and read(): call, compare, load
};
}  // namespace board

#if defined(KORVALT_HOST)

// The cost of code is spent inline when no event falls inside it
// (board/sim/host/register_fast_path.h), through the virtual board otherwise.
#include "board/sim/host/register_fast_path.h"

namespace board {
// Implemented by the virtual board.
void set_primask(bool masked);
void wait_for_interrupt();
void spend_code_cycles(uint32_t cycles);

inline void code_cycles(uint32_t cycles) {
  if (!sim::spend_fast(cycles)) spend_code_cycles(cycles);
}
inline void code_cycles(Code code) { code_cycles(sim::code_cost(static_cast<unsigned>(code))); }
}  // namespace board

#else

namespace board {
inline void set_primask(bool masked) {
  if (masked)
    __asm volatile("cpsid i" ::: "memory");
  else
    __asm volatile("cpsie i" ::: "memory");
}
inline void wait_for_interrupt() { __asm volatile("wfi" ::: "memory"); }
inline void code_cycles(uint32_t) {}
inline void code_cycles(Code) {}
}  // namespace board

#endif

namespace board {
// Busy wait of at least `cycles` CPU cycles, for waits of a few
// microseconds: each turn of the loop is at least a SUBS and a taken branch
// (1 + 2 cycles on the Cortex-M0+), so cycles / 3 turns are enough.
inline void busy_wait(uint32_t cycles) {
#if defined(KORVALT_HOST)
  code_cycles(cycles);
#else
  for (uint32_t n = cycles / 3; n != 0; --n) __asm volatile("" ::: "memory");
#endif
}
}  // namespace board
