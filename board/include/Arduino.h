// Board services of the rev B board (SAML21E17B) that the firmware is written
// against: pins, milliseconds, interrupt masking and the serial port.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "Uart.h"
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

// Milliseconds since start-up from the board's 1 ms SysTick; wraps after 2^32 ms.
uint32_t millis(void);

// PRIMASK: masks every interrupt of configurable priority while set.
void noInterrupts(void);
void interrupts(void);

// The sketch's entry points: the board layer calls setup() once after its
// start-up, then loop() for ever, one pass per call.
void setup(void);
void loop(void);
