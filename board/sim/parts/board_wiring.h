// The rev B board as it is soldered, seen from the virtual board: which pad
// (PAnn) of the SAML21E17B drives each output and LED, which pads the
// accelerometer's bus and interrupt lines and the PC's serial line reach.
// Board pins are named by the numbers printed on the board, which the
// firmware and the pin trace use too.
//
// The virtual board is built from this description and never reads the
// firmware's pin table (board/include/board_pins.h); a test compares the
// two, so that a wrong pad in either fails. The pads of the serial line and
// of the I2C bus come from the same source as the pin table's choice (the
// board's schematic is not at hand for them) [U].
#pragma once

#include <cstdint>

namespace board::sim::wiring {

struct BoardPinPad {
  std::uint8_t board_pin;
  std::uint8_t pad;  // PAnn
  const char* what;
};

inline constexpr BoardPinPad kPins[] = {
    {8, 4, "light-impact output"},
    {9, 5, "severe-impact output"},
    {10, 6, "rocking tilt output"},
    {11, 7, "permanent tilt output"},
    {6, 16, "status LED"},
    {7, 17, "status LED"},
    {16, 24, "accelerometer INT2"},
    {17, 25, "accelerometer INT1"},
    {22, 3, "spare input"},
};

// The accelerometer's INT1, as a board pin.
inline constexpr std::uint8_t kAccelerometerInt1Pin = 17;

// The PC's serial line: the chip sends on `tx`, receives on `rx`.
struct SerialPads {
  std::uint8_t tx_board_pin, tx;
  std::uint8_t rx_board_pin, rx;
};
inline constexpr SerialPads kPcSerial{2, 22, 3, 23};

// The accelerometer's I2C bus, with its pull-ups.
struct I2cPads {
  std::uint8_t sda_board_pin, sda;
  std::uint8_t scl_board_pin, scl;
};
inline constexpr I2cPads kAccelerometerBus{14, 8, 15, 9};

constexpr std::uint8_t pad_of(std::uint8_t board_pin) {
  for (const BoardPinPad& p : kPins)
    if (p.board_pin == board_pin) return p.pad;
  return 0xFF;
}
static_assert(pad_of(kAccelerometerInt1Pin) == 25, "INT1 is soldered to PA25");

}  // namespace board::sim::wiring
