// The board services as the firmware sees them: text printing, pin modes,
// the serial rings and their pacing in virtual time.
#include <Arduino.h>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

#include "board/sim/virtual_device.h"
#include "firmware/globals.h"

namespace {

using board::sim::VirtualDevice;

class BoardServices : public ::testing::Test {
 protected:
  BoardServices() { Serial1.begin(38400); }
  std::string printed() const { return device.received_text(); }
  VirtualDevice device;
};

struct PrintCase {
  const char* name;
  std::function<void()> print;
  const char* expected;
};

TEST_F(BoardServices, PrintsNumbersByTheBoardRules) {
  const PrintCase cases[] = {
      {"zero", [] { Serial1.print(0); }, "0"},
      {"base 10", [] { Serial1.print(1234567890ul); }, "1234567890"},
      {"negative", [] { Serial1.print(-42); }, "-42"},
      {"most negative long", [] { Serial1.print(static_cast<long>(INT32_MIN)); }, "-2147483648"},
      {"byte is a number", [] { Serial1.print(static_cast<uint8_t>(200)); }, "200"},
      {"char is a character", [] { Serial1.print('A'); }, "A"},
      {"base 16 upper case", [] { Serial1.print(0xBEEFu, HEX); }, "BEEF"},
      {"base 16 no leading zeros", [] { Serial1.print(static_cast<uint8_t>(0x0A), HEX); }, "A"},
      {"base 16 of a negative is the word", [] { Serial1.print(-1, HEX); }, "FFFFFFFF"},
      {"float two decimals", [] { Serial1.print(1.0f); }, "1.00"},
      {"float rounds by +0.005", [] { Serial1.print(0.125); }, "0.13"},
      {"float just below", [] { Serial1.print(0.0049); }, "0.00"},
      {"float negative", [] { Serial1.print(-0.0469f); }, "-0.05"},
      {"float negative rounds away", [] { Serial1.print(-2.345); }, "-2.35"},
      {"float 3.9 mg count", [] { Serial1.print(256 * 0.0039f); }, "1.00"},
      {"nan", [] { Serial1.print(NAN); }, "nan"},
      {"inf", [] { Serial1.print(INFINITY); }, "inf"},
      {"minus inf", [] { Serial1.print(-INFINITY); }, "inf"},
      {"largest", [] { Serial1.print(4294967040.0); }, "4294967040.00"},
      {"ovf above", [] { Serial1.print(4294967296.0); }, "ovf"},
      {"ovf below", [] { Serial1.print(-4294967296.0); }, "ovf"},
      {"println ends with CR LF", [] { Serial1.println(7); }, "7\r\n"},
      {"empty println", [] { Serial1.println(); }, "\r\n"},
  };
  std::size_t from = 0;
  for (const auto& c : cases) {
    c.print();
    const std::string all = printed();
    EXPECT_EQ(all.substr(from), c.expected) << c.name;
    from = all.size();
  }
}

TEST_F(BoardServices, FullSendRingMakesWriteWaitAtTheBaudRate) {
  // The ring takes 511 bytes at once; from then on each write waits for the
  // oldest byte to leave, one 8N1 frame (260 us at 38400 baud) each.
  const auto byte_time = device.board().uart().byte_time();
  const auto start = device.now();
  for (int i = 0; i < 1000; ++i) Serial1.write('x');
  EXPECT_GE(device.now() - start, (1000 - 511 - 1) * byte_time);
  EXPECT_LE(device.now() - start, (1000 - 511 + 1) * byte_time);
  EXPECT_EQ(device.board().uart().send_ring_used(device.now()), 511u);
  const auto& sent = device.received();
  ASSERT_EQ(sent.size(), 1000u);
  EXPECT_EQ(sent[1].time - sent[0].time, byte_time);
}

TEST_F(BoardServices, ReceiveRingKeeps511BytesAndLosesTheRest) {
  device.send(std::string(600, 'a'));
  device.board().spend(board::sim::from_seconds(0.5));
  EXPECT_EQ(Serial1.available(), 511);
  EXPECT_EQ(device.board().uart().lost(), 89u);
  EXPECT_EQ(Serial1.read(), 'a');
}

TEST_F(BoardServices, ReadGivesMinusOneWhenEmpty) { EXPECT_EQ(Serial1.read(), -1); }

// Bytes that arrive while the port is closed (from a reset until begin())
// are lost, and a reset empties the receive ring, as on the chip.
TEST(SerialLine, BytesArrivingWhileThePortIsClosedOrBeforeAResetAreLost) {
  VirtualDevice device;
  auto& line = device.board().uart();
  device.send(std::string("abc"));
  device.board().spend(board::sim::from_seconds(0.01));  // all three arrived before begin()
  Serial1.begin(38400);
  device.send(std::string("d"));
  device.board().spend(board::sim::from_seconds(0.01));
  EXPECT_EQ(Serial1.available(), 1);
  EXPECT_EQ(Serial1.read(), 'd');
  EXPECT_EQ(line.lost(), 3u);

  device.send(std::string("ef"));
  device.board().spend(board::sim::from_seconds(0.01));
  device.power_cycle();
  Serial1.begin(38400);
  EXPECT_EQ(Serial1.available(), 0) << "what the ring held is gone with the reset";
  EXPECT_EQ(line.lost(), 5u);
}

// The debug toggle sent just before a power cut is still on the wire while
// the device boots: the new start-up never sees it.
TEST(SerialLine, AToggleSentBeforeAPowerCutIsNotDeliveredAfterIt) {
  VirtualDevice device;
  device.run_for(0.5);
  device.send(std::string("@DBG\r\n"));
  device.run_for(0.0005);  // the first byte is in
  device.power_cycle();
  device.run_for(1.0);
  EXPECT_EQ(cdebug, 0);
  EXPECT_GE(device.board().uart().lost(), 6u);
}

TEST_F(BoardServices, PinModesAndLevels) {
  pinMode(8, PIO_OUTPUT);
  digitalWrite(8, HIGH);
  EXPECT_EQ(digitalRead(8), HIGH);
  pinMode(8, PIO_OUTPUT);  // output mode keeps the level
  EXPECT_EQ(digitalRead(8), HIGH);
  pinMode(22, PIO_INPUT_PULLUP);
  EXPECT_EQ(digitalRead(22), HIGH);
  pinMode(16, PIO_INPUT_PULLDOWN);
  EXPECT_EQ(digitalRead(16), LOW);
}

TEST_F(BoardServices, MillisCountsFromTheSysTick) {
  EXPECT_EQ(millis(), 0u);
  device.board().spend(board::sim::from_seconds(0.0255));
  EXPECT_EQ(millis(), 25u);
}

TEST_F(BoardServices, MaskedInterruptWaitsUntilUnmasked) {
  noInterrupts();
  device.board().spend(board::sim::from_seconds(0.0105));
  EXPECT_EQ(millis(), 0u) << "SysTick held while masked";
  interrupts();
  EXPECT_EQ(millis(), 1u) << "one pending SysTick taken at the unmask";
}

}  // namespace
