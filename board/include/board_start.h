// The board layer's start-up, run once after reset and before setup():
// clocks to 8 MHz, SysTick behind millis(), then a 1 ms wait.
#pragma once

#include <stdint.h>

namespace board {
// The CPU clock and generator 0 after start-up.
constexpr uint32_t kCpuHz = 8000000;
// Generator 2: the always-on 32 kHz oscillator, the SERCOMs' slow clock.
constexpr uint32_t kSlowGenerator = 2;
// OSCULP32K, the clock the CPU runs on while OSC16M changes frequency.
constexpr uint32_t kUlp32kHz = 32768;

void start();

// The count behind millis(), one a SysTick. Zero at power-on on the chip;
// the virtual board's bench may set it, as a debugger would, to start a
// run at a chosen time.
extern volatile uint32_t millis_count;

// Clocks and synchronisations of the start-up that did not come within
// their bounds (board_wait.h), one bit each. The start-up goes on without
// them; the firmware reports them on the line once Serial1 runs
// (print_start_faults). OSC16M not starting at all is the one failure the
// line cannot report: start() shows it on the status LED instead.
enum StartFault : uint16_t {
  kFaultOsc16m = 1u << 0,    // OSC16MRDY did not fall or rise when asked
  kFaultGclk = 1u << 1,      // a generator's SYNCBUSY did not clear
  kFaultSysTick = 1u << 2,   // SysTick did not count in the 1 ms wait
  kFaultChannel = 1u << 3,   // a peripheral channel's CHEN did not read back
  kFaultSercom = 1u << 4,    // a SERCOM's SYNCBUSY did not clear in its set-up
  kFaultTc0 = 1u << 5,       // TC0's SYNCBUSY or SWRST did not clear
  kFaultWdt = 1u << 6,       // the watchdog's SYNCBUSY did not clear
};
void note_start_fault(uint16_t fault);
uint16_t start_faults();
// "Fallo reloj: " and the name of each fault noted, on Serial1; nothing if
// none was.
void print_start_faults();
}  // namespace board
