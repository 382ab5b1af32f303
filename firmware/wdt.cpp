#include "wdt.h"

#include <board_start.h>
#include <board_wait.h>
#include <chip/saml21e17b.h>

volatile uint8_t wdt_flag = 0;

namespace {
constexpr uint8_t WDT_NIVEL_PRIORIDAD = 3;  // least urgent: never delays the tick

// Bounded: a synchronisation that never ends is noted for the start-up
// report after the banner, and the set-up goes on.
void esperar_sincronizacion(uint32_t bits) {
  if (!board::wait_until([bits] { return (WDT->SYNCBUSY & bits) == 0; }, board::kBoundWdtSync))
    board::note_start_fault(board::kFaultWdt);
}
}  // namespace

void wdt_enable(wdt_period periodo) {
  MCLK->APBAMASK |= MCLK_APBAMASK_WDT;

  // Once ALWAYSON is set (by the user row or an earlier start) CTRLA, CONFIG
  // and EWCTRL are read-only until a power-on reset.
  if ((WDT->CTRLA & WDT_CTRLA_ALWAYSON) != 0) return;

  // CONFIG and EWCTRL can only be written while the watchdog is off.
  WDT->CTRLA = static_cast<uint8_t>(WDT->CTRLA & ~WDT_CTRLA_ENABLE);
  esperar_sincronizacion(WDT_SYNCBUSY_ENABLE);
  WDT->CTRLA = static_cast<uint8_t>(WDT->CTRLA & ~WDT_CTRLA_WEN);
  esperar_sincronizacion(WDT_SYNCBUSY_WEN);

  // Normal mode (no closed window). The early warning gets the same offset
  // as the time-out, so it never comes before it.
  WDT->CONFIG = static_cast<uint8_t>((periodo << WDT_CONFIG_PER_Pos) & WDT_CONFIG_PER_Msk);
  WDT->EWCTRL = static_cast<uint8_t>((periodo << WDT_EWCTRL_EWOFFSET_Pos) & WDT_EWCTRL_EWOFFSET_Msk);

  WDT->CTRLA = static_cast<uint8_t>(WDT->CTRLA | WDT_CTRLA_ENABLE);
  esperar_sincronizacion(WDT_SYNCBUSY_ENABLE);

  WDT->INTENSET = WDT_INTENSET_EW;

  // IPR0 byte 1 holds the priority of line 1; ARMv6-M allows only word
  // access to the priority registers.
  const uint32_t desplazamiento = 8 * (WDT_IRQn % 4);
  uint32_t ipr = NVIC->IPR[WDT_IRQn / 4];
  ipr &= ~(0xFFu << desplazamiento);
  ipr |= static_cast<uint32_t>(nvic_priority_byte(WDT_NIVEL_PRIORIDAD)) << desplazamiento;
  NVIC->IPR[WDT_IRQn / 4] = ipr;
  NVIC->ISER[0] = 1u << WDT_IRQn;
}

void wdt_reset() {
  // A clear still being synchronised into the WDT clock domain makes a
  // second one useless: skip it rather than wait a WDT clock.
  if ((WDT->SYNCBUSY & WDT_SYNCBUSY_CLEAR) != 0) return;
  WDT->CLEAR = WDT_CLEAR_KEY;
}

extern "C" void WDT_Handler(void) {
  wdt_flag = 1;
  WDT->INTFLAG = WDT_INTFLAG_EW;
}
