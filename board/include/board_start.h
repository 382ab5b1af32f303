// The board layer's start-up, run once after reset and before setup():
// clocks to 8 MHz, SysTick behind millis(), then a 1 ms wait.
#pragma once

#include <stdint.h>

namespace board {
// The CPU clock and generator 0 after start-up.
constexpr uint32_t kCpuHz = 8000000;
// Generator 2: the always-on 32 kHz oscillator, the SERCOMs' slow clock.
constexpr uint32_t kSlowGenerator = 2;

void start();

// The count behind millis(), one a SysTick. Zero at power-on on the chip;
// the virtual board's bench may set it, as a debugger would, to start a
// run at a chosen time.
extern volatile uint32_t millis_count;
}  // namespace board
