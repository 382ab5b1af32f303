// The firmware's pin table against the board as the virtual board has it
// soldered (board/sim/parts/board_wiring.h): every pin on the same pad, the
// serial line's and the I2C bus's pads the same, nothing in one and not the
// other. The virtual board never reads the pin table, so a wrong pad in
// either shows here.
#include <board_pins.h>
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "board/sim/parts/board_wiring.h"

namespace {

namespace wiring = board::sim::wiring;

std::string pad(unsigned p) { return p == kNoPortPin ? "none" : "PA" + std::to_string(p); }

TEST(BoardWiring, EveryFirmwarePinIsOnThePadTheBoardSoldersIt) {
  std::map<unsigned, unsigned> firmware, board;
  for (const BoardPin& p : kBoardPins) firmware[p.board] = p.port;
  for (const wiring::BoardPinPad& p : wiring::kPins) board[p.board_pin] = p.pad;
  for (const auto& [pin, port] : firmware)
    EXPECT_EQ(pad(board.contains(pin) ? board[pin] : kNoPortPin), pad(port))
        << "board pin " << pin << ": the board against the firmware's pin table";
  for (const auto& [pin, port] : board)
    EXPECT_TRUE(firmware.contains(pin)) << "board pin " << pin << " (" << pad(port) << ") is not in the pin table";
}

TEST(BoardWiring, SerialLineAndBusOnTheSamePads) {
  const wiring::SerialPads& s = wiring::kPcSerial;
  EXPECT_EQ(pad(kSerial1Wiring.tx_port), pad(s.tx)) << "Serial1 TX";
  EXPECT_EQ(pad(kSerial1Wiring.rx_port), pad(s.rx)) << "Serial1 RX";
  EXPECT_EQ(kSerial1TxBoardPin, s.tx_board_pin);
  EXPECT_EQ(kSerial1RxBoardPin, s.rx_board_pin);
  const wiring::I2cPads& i = wiring::kAccelerometerBus;
  EXPECT_EQ(pad(kWireWiring.sda_port), pad(i.sda)) << "Wire SDA";
  EXPECT_EQ(pad(kWireWiring.scl_port), pad(i.scl)) << "Wire SCL";
  EXPECT_EQ(kWireSdaBoardPin, i.sda_board_pin);
  EXPECT_EQ(kWireSclBoardPin, i.scl_board_pin);
}

}  // namespace
