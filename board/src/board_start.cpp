// Start-up of the board: the clocks in the order the chip allows, SysTick
// at 1 ms behind millis(), and the 1 ms wait before setup(). Every wait on
// a flag is bounded (board_wait.h): a flag that does not come is noted as a
// start fault and the start-up goes on, so that the firmware runs and
// reports it on the line; only OSC16M not starting at all holds the
// start-up, which then shows it on the status LED.
#include <Arduino.h>
#include <board_start.h>
#include <board_wait.h>
#include <chip/core.h>
#include <chip/oscctrl.h>

#include "cortex_m0plus_cycles.h"

namespace board {
volatile uint32_t millis_count;
}

namespace {

constexpr uint8_t kSysTickLevel = 2;  // below the tick (TC0, level 1), above Serial1 and Wire (3)

uint16_t noted_faults;

void wait_generator(uint32_t n) {
  if (!board::wait_until([n] { return (GCLK->SYNCBUSY & gclk_syncbusy_genctrl(n)) == 0; }, board::kBoundSync))
    board::note_start_fault(board::kFaultGclk);
}

bool osc16m_ready() { return (OSCCTRL->STATUS & OSCCTRL_STATUS_OSC16MRDY) != 0; }

// OSC16M off, then on at 8 MHz (its frequency may change only while it is
// off, and it must read not ready before it is enabled again). True once
// it reports ready.
bool osc16m_to_8mhz() {
  OSCCTRL->OSC16MCTRL = 0;
  if (!board::wait_until([] { return !osc16m_ready(); }, board::kBoundClockReady))
    board::note_start_fault(board::kFaultOsc16m);
  // Always on (no ONDEMAND): generator 0 asks for it all the time anyway.
  OSCCTRL->OSC16MCTRL = OSCCTRL_OSC16MCTRL_FSEL_8MHZ | OSCCTRL_OSC16MCTRL_ENABLE;
  return board::wait_until(osc16m_ready, board::kBoundClockReady);
}

// Half a second on the 32 kHz clock the CPU runs on, counted by SysTick
// (started here without its interrupt) and bounded like every wait.
void half_second_on_32khz() {
  board::wait_until([] { return (SYSTICK->CSR & SYSTICK_CSR_COUNTFLAG) != 0; }, board::kBoundHalfSecondSlow);
}

// OSC16M never started: generator 0 cannot be moved back to it (the CPU
// would stop), and on the 32 kHz oscillator the UART cannot make 38400
// baud, so the failure shows on the status LED: both pins LOW together for
// half a second, then HIGH for half a second, a pattern no state of the
// firmware shows (its patterns pulse one pin at a time). The oscillator is
// tried again every second; the watchdog is not running yet.
void show_clock_failure_until_osc16m_starts() {
  board::note_start_fault(board::kFaultOsc16m);
  pinMode(kStatusLedPins[0], PIO_OUTPUT);
  pinMode(kStatusLedPins[1], PIO_OUTPUT);
  SYSTICK->CSR = 0;
  SYSTICK->RVR = board::kUlp32kHz / 2 - 1;
  SYSTICK->CVR = 0;
  SYSTICK->CSR = SYSTICK_CSR_ENABLE | SYSTICK_CSR_CLKSOURCE;
  do {
    for (const uint8_t pin : kStatusLedPins) digitalWrite(pin, LOW);
    half_second_on_32khz();
    for (const uint8_t pin : kStatusLedPins) digitalWrite(pin, HIGH);
    half_second_on_32khz();
  } while (!osc16m_to_8mhz());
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

  if (!osc16m_to_8mhz()) show_clock_failure_until_osc16m_starts();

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
  board::code_cycles(board::Code::Millis);
  return board::millis_count;
}

void noInterrupts(void) { board::set_primask(true); }

void interrupts(void) { board::set_primask(false); }

void board::note_start_fault(uint16_t fault) { noted_faults = static_cast<uint16_t>(noted_faults | fault); }

uint16_t board::start_faults() { return noted_faults; }

void board::print_start_faults() {
  static constexpr struct {
    uint16_t fault;
    const char* name;
  } kNames[] = {{kFaultOsc16m, " OSC16M"}, {kFaultGclk, " GCLK"}, {kFaultSysTick, " SysTick"},
                {kFaultChannel, " PCHCTRL"}, {kFaultSercom, " SERCOM"}, {kFaultTc0, " TC0"}, {kFaultWdt, " WDT"}};
  if (noted_faults == 0) return;
  Serial1.print("Fallo reloj:");
  for (const auto& n : kNames)
    if ((noted_faults & n.fault) != 0) Serial1.print(n.name);
  Serial1.println();
}

void board::start() {
  clocks_to_8mhz();
  systick_start();
  // SysTick started from 0: its first count (COUNTFLAG, and the interrupt
  // behind millis()) comes one period later.
  if (!wait_until([] { return (SYSTICK->CSR & SYSTICK_CSR_COUNTFLAG) != 0; }, kBoundStartWait))
    note_start_fault(kFaultSysTick);
}
