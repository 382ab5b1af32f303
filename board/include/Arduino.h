// Board services of the rev B board (SAML21E17B) that the firmware is written
// against: pins, milliseconds, interrupt masking and the serial port.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "Uart.h"
#include "board_pins.h"
#include "chip/saml21e17b.h"

constexpr uint8_t LOW = 0;
constexpr uint8_t HIGH = 1;

// Pin modes, numbered as the board layer numbers them.
constexpr uint32_t PIO_OUTPUT = 1;          // output; the level it drives is kept
constexpr uint32_t PIO_INPUT_PULLUP = 2;    // input with the pad's pull-up
constexpr uint32_t PIO_INPUT_PULLDOWN = 3;  // input with the pad's pull-down

void pinMode(uint32_t pin, uint32_t mode);
void digitalWrite(uint32_t pin, uint32_t level);
int digitalRead(uint32_t pin);

// digitalRead of a pin fixed at build time, inline: its port pin comes from
// the board's pin table when the firmware is compiled, so the read is one
// load of PORT's IN register and a shift, with no call and no look-up (the
// 1 ms tick reads the accelerometer's INT1 so).
template <uint32_t kPin>
inline int digitalReadFast() {
  constexpr uint8_t port = port_pin_of(kPin);
  static_assert(port != kNoPortPin, "not a pin of the board");
  // The pin's bit shifted into the sign: one shift and a branch on it.
  return static_cast<int32_t>(PORT->IN << (31 - port)) < 0 ? HIGH : LOW;
}

// Milliseconds since start-up from the board's 1 ms SysTick; wraps after 2^32 ms.
uint32_t millis(void);

// PRIMASK: masks every interrupt of configurable priority while set.
void noInterrupts(void);
void interrupts(void);

// The sketch's entry points: the board layer calls setup() once after its
// start-up, then loop() for ever, one pass per call.
void setup(void);
void loop(void);
