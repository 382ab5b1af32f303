// Watchdog operations on the SAML21 WDT, clocked at 1.024 kHz.
#pragma once

#include <stdint.h>

// Time-out codes: code n is 2^(n+3) WDT clocks.
enum wdt_period : uint8_t {
  WDT_PERIOD_1DIV128 = 0,  // 8 clocks, 7.8 ms
  WDT_PERIOD_1DIV64 = 1,
  WDT_PERIOD_1DIV32 = 2,
  WDT_PERIOD_1DIV16 = 3,
  WDT_PERIOD_1DIV8 = 4,
  WDT_PERIOD_1DIV4 = 5,
  WDT_PERIOD_1DIV2 = 6,
  WDT_PERIOD_1X = 7,   // 1024 clocks, 1 s
  WDT_PERIOD_2X = 8,   // 2048 clocks, 2 s
  WDT_PERIOD_4X = 9,
  WDT_PERIOD_8X = 10,
  WDT_PERIOD_16X = 11,  // 16384 clocks, 16 s
};

// Set by the early-warning interrupt; nothing reads it.
extern volatile uint8_t wdt_flag;

void wdt_enable(wdt_period periodo);
void wdt_reset();
