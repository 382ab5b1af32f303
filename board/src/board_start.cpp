// Start-up of the board: the clocks in the order the chip allows, SysTick
// at 1 ms behind millis(), and the 1 ms wait before setup().
#include <Arduino.h>
#include <board_start.h>
#include <chip/core.h>

#include "cortex_m0plus_cycles.h"

namespace board {
volatile uint32_t millis_count;
}

namespace {

constexpr uint8_t kSysTickLevel = 2;  // below the tick (TC0, level 1), above Serial1 and Wire (3)
// Cycles of millis() itself on the Cortex-M0+: call, load, return.
constexpr uint32_t kMillisCode = 8;

void wait_generator(uint32_t n) {
  while ((GCLK->SYNCBUSY & gclk_syncbusy_genctrl(n)) != 0) {
  }
}

// OSC16M leaves reset at 4 MHz and feeds generator 0, the CPU clock. Its
// frequency may change only while it is off, so generator 0 moves to the
// 32 kHz oscillator meanwhile. 8 MHz needs one flash wait state at PL0
// (0 only below 7.5 MHz), set before the clock rises: the figure of the
// Cortex-M0+ cycle table, by which the cycle benchmark prices flash fetches.
void clocks_to_8mhz() {
  NVMCTRL->CTRLB = (NVMCTRL->CTRLB & ~NVMCTRL_CTRLB_RWS_Msk) |
                   (cortex_m0plus::flash_wait_states.cycles << NVMCTRL_CTRLB_RWS_Pos);

  GCLK->GENCTRL[0] = GCLK_GENCTRL_SRC_OSCULP32K | GCLK_GENCTRL_GENEN;
  wait_generator(0);

  OSCCTRL->OSC16MCTRL = 0;
  while ((OSCCTRL->STATUS & OSCCTRL_STATUS_OSC16MRDY) != 0) {
  }
  // Always on (no ONDEMAND): generator 0 asks for it all the time anyway.
  OSCCTRL->OSC16MCTRL = OSCCTRL_OSC16MCTRL_FSEL_8MHZ | OSCCTRL_OSC16MCTRL_ENABLE;
  while ((OSCCTRL->STATUS & OSCCTRL_STATUS_OSC16MRDY) == 0) {
  }

  GCLK->GENCTRL[0] = GCLK_GENCTRL_SRC_OSC16M | GCLK_GENCTRL_GENEN;
  wait_generator(0);
  MCLK->CPUDIV = 1;

  // The SERCOMs' slow clock (the I2C SCL-low time-out counts it).
  GCLK->GENCTRL[board::kSlowGenerator] = GCLK_GENCTRL_SRC_OSCULP32K | GCLK_GENCTRL_GENEN;
  wait_generator(board::kSlowGenerator);
}

void systick_start() {
  SYSTICK->CSR = 0;
  SYSTICK->RVR = board::kCpuHz / 1000 - 1;  // a period of N clocks reloads N - 1
  SYSTICK->CVR = 0;
  SCB->SHPR3 = (SCB->SHPR3 & ~SCB_SHPR3_SYSTICK_Msk) |
               (static_cast<uint32_t>(nvic_priority_byte(kSysTickLevel)) << SCB_SHPR3_SYSTICK_Pos);
  SYSTICK->CSR = SYSTICK_CSR_ENABLE | SYSTICK_CSR_TICKINT | SYSTICK_CSR_CLKSOURCE;
}

}  // namespace

extern "C" void SysTick_Handler(void) { board::millis_count = board::millis_count + 1; }

uint32_t millis(void) {
  board::code_cycles(kMillisCode);
  return board::millis_count;
}

void noInterrupts(void) { board::set_primask(true); }

void interrupts(void) { board::set_primask(false); }

void board::start() {
  clocks_to_8mhz();
  systick_start();
  // SysTick started from 0: the first count comes one period later.
  const uint32_t start = millis_count;
  while (millis_count == start) board::wait_for_interrupt();
}
