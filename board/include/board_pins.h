// The rev B board's pin table: board pin numbers, as the firmware names
// them, and the SAML21E17B port pins (group PA) behind them, with the SERCOM
// pads of Serial1 and Wire. The only place that knows the wiring.
//
// The nine firmware pins come from the board's documented pin list. The
// board's schematic is not at hand for Serial1 (board pins 2 and 3) and Wire
// (14 and 15): PA02/PA03 have no SERCOM and PA14/PA15 cannot do I2C, so the
// pads below are the choice of this layer among those the chip allows.
// WIRING TO CONFIRM against the rev B schematic before the first flash.
#pragma once

#include <stdint.h>

#include "chip/port.h"
#include "chip/sercom.h"

struct BoardPin {
  uint8_t board;  // the firmware's pin number
  uint8_t port;   // PAnn
};

constexpr BoardPin kBoardPins[] = {
    {8, 4},    // light-impact output
    {9, 5},    // severe-impact output
    {10, 6},   // rocking tilt output
    {11, 7},   // permanent tilt output
    {6, 16},   // status LED
    {7, 17},   // status LED
    {16, 24},  // accelerometer INT2
    {17, 25},  // accelerometer INT1
    {22, 3},   // spare input
};

// The two pins of the status LED (both rest HIGH; every pattern pulses
// them LOW).
constexpr uint8_t kStatusLedPins[] = {7, 6};

constexpr uint8_t kNoPortPin = 0xFF;
constexpr uint32_t kBoardPinCount = 32;

constexpr uint8_t port_pin_of(uint32_t board_pin) {
  for (const BoardPin& p : kBoardPins)
    if (p.board == board_pin) return p.port;
  return kNoPortPin;
}

// Serial1: SERCOM3 in USART mode, function C. Board pin 2 sends on PA22
// (PAD0, TXPO 0), board pin 3 receives on PA23 (PAD1, RXPO 1).
// WIRING TO CONFIRM, and that board pin 3 carries a pull-up to 3.3 V (the
// SERCOM's pad can only be pulled down).
struct SerialWiring {
  uint32_t base;
  uint32_t irq;
  uint32_t apbc_bit;
  uint32_t gclk_core;
  uint8_t tx_port;
  uint8_t rx_port;
  uint8_t function;
  uint32_t txpo;
  uint32_t rxpo;
};
constexpr SerialWiring kSerial1Wiring{SERCOM3_BASE, SERCOM0_IRQn + 3, mclk_apbcmask_sercom(3),
                                      GCLK_PCH_SERCOM0_CORE + 3, 22, 23, PORT_FUNCTION_C, 0, 1};
constexpr uint8_t kSerial1TxBoardPin = 2;
constexpr uint8_t kSerial1RxBoardPin = 3;

// Wire: SERCOM0 as I2C master, function C. SDA on PA08 (PAD0, board pin
// 14), SCL on PA09 (PAD1, board pin 15): PA08/PA09 are I2C-capable pads.
// WIRING TO CONFIRM.
struct I2cWiring {
  uint32_t base;
  uint32_t irq;
  uint32_t apbc_bit;
  uint32_t gclk_core;
  uint8_t sda_port;
  uint8_t scl_port;
  uint8_t function;
};
constexpr I2cWiring kWireWiring{SERCOM0_BASE, SERCOM0_IRQn, mclk_apbcmask_sercom(0), GCLK_PCH_SERCOM0_CORE, 8, 9,
                                PORT_FUNCTION_C};
constexpr uint8_t kWireSdaBoardPin = 14;
constexpr uint8_t kWireSclBoardPin = 15;

// The pads Serial1 and Wire take must not be firmware pins.
constexpr bool pads_free() {
  for (const BoardPin& p : kBoardPins)
    if (p.port == kSerial1Wiring.tx_port || p.port == kSerial1Wiring.rx_port || p.port == kWireWiring.sda_port ||
        p.port == kWireWiring.scl_port)
      return false;
  return true;
}
static_assert(pads_free(), "a SERCOM pad is also a firmware pin");
