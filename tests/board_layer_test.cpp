// The board layer on the chip's register models: text printing, the serial
// port's rings and its frames on the line, pins and pulls, millis() from
// SysTick, and set-ups that are wrong as they would be on the chip.
#include <Arduino.h>
#include <Wire.h>
#include <board_pins.h>
#include <board_setup.h>
#include <board_start.h>
#include <board_wait.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "board/sim/peripherals/sercom_offsets.h"
#include "board/sim/host/virtual_device.h"
#include "firmware/globals.h"

namespace {

using board::sim::Cycles;
using board::sim::from_seconds;
using board::sim::VirtualDevice;

class BoardLayer : public ::testing::Test {
 protected:
  BoardLayer() { device.start_board(); }
  std::string printed() {
    device.flush_serial();
    return device.received_text();
  }
  VirtualDevice device;
};

struct PrintCase {
  const char* name;
  std::function<size_t()> print;  // returns the count of bytes it printed
  const char* expected;
};

TEST_F(BoardLayer, PrintsNumbersByTheBoardRules) {
  const PrintCase cases[] = {
      {"zero", [] { return Serial1.print(0); }, "0"},
      {"base 10", [] { return Serial1.print(1234567890ul); }, "1234567890"},
      {"negative", [] { return Serial1.print(-42); }, "-42"},
      {"most negative long", [] { return Serial1.print(static_cast<long>(INT32_MIN)); }, "-2147483648"},
      {"byte is a number", [] { return Serial1.print(static_cast<uint8_t>(200)); }, "200"},
      {"char is a character", [] { return Serial1.print('A'); }, "A"},
      {"base 16 upper case", [] { return Serial1.print(0xBEEFu, HEX); }, "BEEF"},
      {"base 16 no leading zeros", [] { return Serial1.print(static_cast<uint8_t>(0x0A), HEX); }, "A"},
      {"a base below 2 is base 10", [] { return Serial1.print(42u, 0); }, "42"},
      {"base 16 of a negative is the word", [] { return Serial1.print(-1, HEX); }, "FFFFFFFF"},
      {"float two decimals", [] { return Serial1.print(1.0f); }, "1.00"},
      {"float rounds by +0.005", [] { return Serial1.print(0.125); }, "0.13"},
      {"float just below", [] { return Serial1.print(0.0049); }, "0.00"},
      {"float negative", [] { return Serial1.print(-0.0469f); }, "-0.05"},
      {"float negative rounds away", [] { return Serial1.print(-2.345); }, "-2.35"},
      {"float 3.9 mg count", [] { return Serial1.print(256 * 0.0039f); }, "1.00"},
      {"nan", [] { return Serial1.print(NAN); }, "nan"},
      {"inf", [] { return Serial1.print(INFINITY); }, "inf"},
      {"minus inf", [] { return Serial1.print(-INFINITY); }, "inf"},
      {"largest", [] { return Serial1.print(4294967040.0); }, "4294967040.00"},
      {"most negative", [] { return Serial1.print(-4294967040.0); }, "-4294967040.00"},
      {"ovf above", [] { return Serial1.print(4294967296.0); }, "ovf"},
      {"ovf below", [] { return Serial1.print(-4294967296.0); }, "ovf"},
      {"println ends with CR LF", [] { return Serial1.println(7); }, "7\r\n"},
      {"empty println", [] { return Serial1.println(); }, "\r\n"},
      {"println of a float, two decimals", [] { return Serial1.println(2.5); }, "2.50\r\n"},
      {"float no decimals, no point", [] { return Serial1.print(2.5, 0); }, "3"},
  };
  std::size_t from = 0;
  for (const auto& c : cases) {
    const size_t count = c.print();
    const std::string all = printed();
    EXPECT_EQ(all.substr(from), c.expected) << c.name;
    EXPECT_EQ(count, std::strlen(c.expected)) << c.name;
    from = all.size();
  }
}

// 38400 Bd from BAUD 60503 at 8 MHz: 208.3 cycles a bit, 2083 a frame.
constexpr Cycles kFrame = 2083;

TEST_F(BoardLayer, AByteEachWayAt38400) {
  EXPECT_NEAR(device.chip().serial.bit_cycles(), 8e6 / 38400, 0.05);
  const Cycles start = device.now();
  Serial1.write('K');
  device.flush_serial();
  ASSERT_EQ(device.received().size(), 1u);
  EXPECT_EQ(device.received()[0].byte, 'K');
  // The interrupt puts the byte in DATA a few cycles after write().
  const Cycles stop_bit_end = device.received()[0].time;
  EXPECT_GE(stop_bit_end - start, kFrame);
  EXPECT_LT(stop_bit_end - start, kFrame + 100);

  device.send(std::string("Z"));
  device.board().spend(kFrame - 30);  // available() itself takes 20 cycles
  EXPECT_EQ(Serial1.available(), 0) << "not before its stop bit";
  device.board().spend(100);
  EXPECT_EQ(Serial1.available(), 1);
  EXPECT_EQ(Serial1.read(), 'Z');
  EXPECT_EQ(Serial1.read(), -1) << "-1 when empty";
}

TEST_F(BoardLayer, AWriteOfABufferCountsTheBytesQueued) {
  const uint8_t bytes[] = {'a', 'b', 'c'};
  EXPECT_EQ(Serial1.write(bytes, sizeof bytes), 3u);
  Uart never_begun;
  EXPECT_EQ(never_begun.write(bytes, sizeof bytes), 0u);
}

TEST_F(BoardLayer, FullSendRingMakesWriteWaitAFrameABytes) {
  // The ring takes 511 bytes at once (plus the two the SERCOM holds); from
  // then on each write waits for a slot, one 8N1 frame each.
  const Cycles start = device.now();
  for (int i = 0; i < 1000; ++i) Serial1.write('x');
  const Cycles waited = device.now() - start;
  EXPECT_GE(waited, (1000 - 511 - 3) * kFrame);
  EXPECT_LE(waited, (1000 - 511 + 1) * kFrame);
  device.flush_serial();
  const auto& sent = device.received();
  ASSERT_EQ(sent.size(), 1000u);
  EXPECT_EQ(sent[1].time - sent[0].time, kFrame) << "back to back";
}

TEST_F(BoardLayer, ASecondBeginStartsAFreshPort) {
  // Three bytes in the ring, and two held in the SERCOM's receive buffer
  // while masked: a begin empties the ring and resets the SERCOM, so they
  // are all gone, and its baud rate is taken.
  device.send(std::string("xyz"));
  device.board().spend(4 * kFrame);
  ASSERT_EQ(Serial1.available(), 3);
  noInterrupts();
  device.send(std::string("ab"));
  device.board().spend(3 * kFrame);
  Serial1.begin(9600);
  interrupts();
  device.board().spend(kFrame);
  EXPECT_EQ(Serial1.available(), 0);
  EXPECT_NEAR(device.chip().serial.bit_cycles(), 8e6 / 9600, 0.5);
}

TEST_F(BoardLayer, ASecondBeginSendsOnlyWhatIsWrittenAfterIt) {
  Serial1.print("hello");
  device.send(std::string("ab"));
  device.board().spend(8 * kFrame);
  EXPECT_EQ(Serial1.read(), 'a');
  Serial1.begin(38400);
  device.take_received();
  Serial1.write('K');
  device.board().spend(4 * kFrame);
  ASSERT_EQ(device.received().size(), 1u);
  EXPECT_EQ(device.received()[0].byte, 'K');
  EXPECT_EQ(Serial1.available(), 0);
}

// A transmitter that takes no byte: the ring fills, a write gives up after
// its bound and those after it at once, each answering 0.
TEST_F(BoardLayer, AStalledTransmitterDropsBytesAndSaysSo) {
  device.board().withheld().withhold(board::sim::WithheldFlag::UsartDre);
  size_t taken = 0;
  for (int i = 0; i < 511; ++i) taken += Serial1.write('x');
  EXPECT_EQ(taken, 511u);
  EXPECT_EQ(Serial1.write('x'), 0u) << "after the bound";
  const Cycles before = device.now();
  EXPECT_EQ(Serial1.write('x'), 0u);
  EXPECT_LT(device.now() - before, kFrame) << "at once";
}

TEST_F(BoardLayer, AnOverrunLosesItsBytesButNotTheLine) {
  // Masked for five frames: the SERCOM holds two bytes, the third overruns.
  noInterrupts();
  device.send(std::string("abcde"));
  device.board().spend(6 * kFrame);
  interrupts();
  device.board().spend(kFrame);
  // Of the two bytes the SERCOM held, the one read with the overrun's flag
  // is dropped and the other kept: clearing the flag leaves the buffer
  // alone (a reset of the SERCOM would empty it).
  EXPECT_EQ(Serial1.available(), 1) << "the overrun lost bytes";
  EXPECT_EQ(Serial1.read(), 'b');
  device.send(std::string("xy"));
  device.board().spend(3 * kFrame);
  EXPECT_EQ(Serial1.read(), 'x') << "the line errors are cleared: later bytes arrive";
  EXPECT_EQ(Serial1.read(), 'y');
}

TEST_F(BoardLayer, ReceiveRingKeeps511BytesAndLosesTheRest) {
  device.send(std::string(600, 'a'));
  device.board().spend(from_seconds(0.5));
  EXPECT_EQ(Serial1.available(), 511);
  EXPECT_EQ(Serial1.read(), 'a');
}

TEST_F(BoardLayer, PinModesPullsAndLevels) {
  pinMode(8, PIO_OUTPUT);
  digitalWrite(8, HIGH);
  EXPECT_EQ(digitalRead(8), HIGH);
  EXPECT_EQ(PORT->DIR & (1u << 4), 1u << 4) << "board pin 8 is PA04";
  pinMode(8, PIO_OUTPUT);  // output mode keeps the level
  EXPECT_EQ(digitalRead(8), HIGH);
  pinMode(22, PIO_INPUT_PULLUP);
  EXPECT_EQ(digitalRead(22), HIGH);
  EXPECT_EQ(PORT->PINCFG[3] & PORT_PINCFG_PULLEN, PORT_PINCFG_PULLEN);
  pinMode(16, PIO_INPUT_PULLDOWN);
  EXPECT_EQ(digitalRead(16), LOW);
  EXPECT_EQ(device.board().pins().mode(16), board::sim::PinMode::InputPullDown);
  // An input whose buffer is off (never given a mode) reads LOW on the chip.
  device.board().pins().connect(17, [](Cycles) { return true; });
  EXPECT_EQ(digitalRead(17), LOW);
  pinMode(17, PIO_INPUT_PULLDOWN);
  EXPECT_EQ(digitalRead(17), HIGH);
  // Levels already read follow a new output level and a part connected
  // later, whose level is asked on every read.
  digitalWrite(8, LOW);
  EXPECT_EQ(digitalRead(8), LOW);
  bool driven = false;
  device.board().pins().connect(16, [&driven](Cycles) { return driven; });
  EXPECT_EQ(digitalRead(16), LOW);
  driven = true;
  EXPECT_EQ(digitalRead(16), HIGH);
  // A board pin with no pad (5), and the first past the board's pins,
  // change nothing and read LOW.
  const std::uint32_t dir = PORT->DIR;
  const std::uint32_t out = PORT->OUT;
  for (const std::uint32_t pin : {5u, kBoardPinCount}) {
    pinMode(pin, PIO_OUTPUT);
    digitalWrite(pin, HIGH);
    EXPECT_EQ(PORT->DIR, dir) << pin;
    EXPECT_EQ(PORT->OUT, out) << pin;
    EXPECT_EQ(digitalRead(pin), LOW) << pin;
  }
}

// PA04 and PA05 share a PMUX byte: each pad's function goes to its own
// half (even pad low nibble, odd pad high) and leaves the other's.
TEST_F(BoardLayer, RoutingAPadSetsItsOwnHalfOfThePairsMux) {
  PORT->PMUX[2] = 0;
  board::route_pad(4, PORT_FUNCTION_D);
  EXPECT_EQ(PORT->PMUX[2], PORT_FUNCTION_D);
  board::route_pad(5, PORT_FUNCTION_C);
  EXPECT_EQ(PORT->PMUX[2], PORT_FUNCTION_D | PORT_FUNCTION_C << PORT_PMUX_PMUXO_Pos);
  EXPECT_EQ(PORT->PINCFG[5], PORT_PINCFG_PMUXEN);
}

// The inline read of a pin fixed at build time (the tick's INT1) answers as
// digitalRead does, from that pin's own bit: INT1 (PA25) and INT2 (PA24)
// at opposite levels.
TEST_F(BoardLayer, TheInlineReadOfAFixedPinIsItsOwnLevel) {
  bool int1 = false;
  device.board().pins().connect(17, [&int1](Cycles) { return int1; });
  device.board().pins().connect(16, [&int1](Cycles) { return !int1; });
  pinMode(17, PIO_INPUT_PULLDOWN);
  pinMode(16, PIO_INPUT_PULLDOWN);
  for (const bool level : {false, true}) {
    int1 = level;
    EXPECT_EQ(digitalReadFast<17>(), level ? HIGH : LOW);
    EXPECT_EQ(digitalReadFast<16>(), level ? LOW : HIGH);
    EXPECT_EQ(digitalReadFast<17>(), digitalRead(17));
  }
}

// The bounds are in the device's cycles: a turn of the polling loop costs
// its register read and its instructions, so that a flag that never comes
// is given up after the bound, not sooner.
TEST_F(BoardLayer, AWaitForAFlagThatNeverComesLastsItsBound) {
  const Cycles start = device.now();
  EXPECT_FALSE(board::wait_until([] { return GCLK->SYNCBUSY != 0; }, board::kBoundSync));
  EXPECT_NEAR(static_cast<double>(device.now() - start), board::kBoundSync, board::kPollTurnCycles);
}

// On the host the board layer's code runs natively and charges what it
// costs on the Cortex-M0+ (the timing table's figure); calls that touch
// no register cost that figure alone.
TEST_F(BoardLayer, ACallWithNoRegisterAccessCostsItsCodesCycles) {
  struct Case {
    const char* name;
    std::function<void()> call;
    board::sim::Timing cost;
  };
  const Case cases[] = {
      {"pinMode of a pin with no pad", [] { pinMode(5, PIO_OUTPUT); }, board::sim::Timing::PinModeCode},
      {"digitalWrite of it", [] { digitalWrite(5, HIGH); }, board::sim::Timing::PinWriteCode},
      {"digitalRead of it", [] { digitalRead(5); }, board::sim::Timing::PinReadCode},
      {"millis", [] { millis(); }, board::sim::Timing::MillisCode},
      {"Serial1.available", [] { Serial1.available(); }, board::sim::Timing::SerialCallCode},
      {"Serial1.read of an empty ring", [] { Serial1.read(); }, board::sim::Timing::SerialCallCode},
      {"Wire.available", [] { Wire.available(); }, board::sim::Timing::WireBufferCode},
  };
  for (const auto& c : cases) {
    const Cycles start = device.now();
    c.call();
    EXPECT_EQ(device.now() - start, board::sim::cycles(c.cost)) << c.name;
  }
}

TEST_F(BoardLayer, StartFaultsPrintAsOneLineOfTheirNames) {
  board::note_start_fault(board::kFaultGclk | board::kFaultWdt);
  board::print_start_faults();
  EXPECT_EQ(printed(), "Fallo reloj: GCLK WDT\r\n");
}

TEST_F(BoardLayer, MillisCountsFromTheSysTick) {
  const std::uint32_t start = millis();
  EXPECT_EQ(start, 1u) << "the start-up's 1 ms wait";
  EXPECT_EQ(SYSTICK->RVR, 7999u);
  EXPECT_EQ(SCB->SHPR3 >> 24, 0x80u) << "level 2";
  device.board().spend(from_seconds(0.0255));
  EXPECT_EQ(millis() - start, 25u);
}

TEST_F(BoardLayer, SerialLineTakesItsLevelInItsOwnPriorityByte) {
  Serial1.begin(38400);
  const unsigned irq = kSerial1Wiring.irq;
  auto& nvic = device.board().interrupts();
  EXPECT_EQ(nvic.level(irq), 3u) << "below the tick (1) and SysTick (2)";
  for (unsigned line = irq & ~3u; line < (irq & ~3u) + 4; ++line)
    if (line != irq) EXPECT_EQ(nvic.level(line), 0u) << "line " << line << " of the same IPR word left as it was";
}

TEST_F(BoardLayer, MaskedInterruptWaitsUntilUnmasked) {
  const std::uint32_t start = millis();
  noInterrupts();
  device.board().spend(from_seconds(0.0105));
  EXPECT_EQ(millis(), start) << "SysTick held while masked";
  interrupts();
  EXPECT_EQ(millis(), start + 1) << "one pending SysTick taken at the unmask";
}

// Bytes that arrive while the port is closed (from a reset until begin())
// are lost, and a reset empties the receive ring, as on the chip.
TEST(SerialLine, BytesArrivingWhileThePortIsClosedOrBeforeAResetAreLost) {
  VirtualDevice device;
  board::start();
  device.send(std::string("abc"));
  device.board().spend(from_seconds(0.01));  // all three arrived before begin()
  Serial1.begin(38400);
  device.send(std::string("d"));
  device.board().spend(from_seconds(0.01));
  EXPECT_EQ(Serial1.available(), 1);
  EXPECT_EQ(Serial1.read(), 'd');
  EXPECT_EQ(device.chip().serial.lost(), 3u);

  device.send(std::string("ef"));
  device.board().spend(from_seconds(0.01));
  device.power_cycle();
  device.start_board();
  EXPECT_EQ(Serial1.available(), 0) << "what the ring held is gone with the reset";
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
  EXPECT_GE(device.chip().serial.lost(), 5u);
}

// ---- Set-ups that are wrong as on the chip ------------------------------

TEST(WrongSetUp, OscillatorLeftAt4MHzHalvesTheBaudRateAndThePcSeesGarbage) {
  VirtualDevice device;
  // The layer's serial set-up without its clock start-up: generator 0 stays
  // on OSC16M at its reset frequency.
  Serial1.begin(38400);
  EXPECT_NEAR(device.chip().serial.bit_cycles(), 2 * 8e6 / 38400, 0.1);
  Serial1.print("Korvalt");
  device.flush_serial();
  EXPECT_NE(device.received_text(), "Korvalt");
  EXPECT_GT(device.board().uart().pc_framing_errors() + device.received().size(), 7u);
}

TEST(WrongSetUp, NoBusClockOrNoGenericClockOrWrongPadSendsNothing) {
  struct Case {
    const char* name;
    std::function<void()> spoil;
  };
  const auto& w = kSerial1Wiring;
  const Case cases[] = {
      {"APBC mask bit off", [&] { MCLK->APBCMASK = MCLK->APBCMASK & ~w.apbc_bit; }},
      {"GCLK channel off", [&] { GCLK->PCHCTRL[w.gclk_core] = 0; }},
      {"TX pad on function D", [&] { PORT->PMUX[w.tx_port / 2] = (PORT->PMUX[w.tx_port / 2] & 0xF0) | PORT_FUNCTION_D; }},
      {"TX pad not muxed", [&] { PORT->PINCFG[w.tx_port] = 0; }},
      {"transmitter off", [] {
         auto* u = KORVALT_PERIPHERAL(SercomUsart, kSerial1Wiring.base);
         u->CTRLB = u->CTRLB & ~SERCOM_USART_CTRLB_TXEN;
       }},
      {"TXPO 1 puts TxD on PAD2", [] {
         auto* u = KORVALT_PERIPHERAL(SercomUsart, kSerial1Wiring.base);
         u->CTRLA = u->CTRLA & ~SERCOM_CTRLA_ENABLE;
         u->CTRLA = u->CTRLA | (1u << SERCOM_USART_CTRLA_TXPO_Pos);
         u->CTRLA = u->CTRLA | SERCOM_CTRLA_ENABLE;
       }},
  };
  for (const auto& c : cases) {
    VirtualDevice device;
    device.start_board();
    // A byte through first: what the model keeps of its set-up between
    // frames must not outlive the spoiling.
    Serial1.print("y");
    device.board().spend(from_seconds(0.01));
    EXPECT_EQ(device.take_received().size(), 1u) << c.name;
    c.spoil();
    Serial1.print("x");
    device.board().spend(from_seconds(0.01));
    EXPECT_TRUE(device.received().empty()) << c.name;
  }
}

// Each port that feeds its peripheral a clock notes a channel that never
// runs itself, whatever the firmware's own set-ups find.
TEST(WrongSetUp, AChannelThatNeverRunsIsNotedByThePortItFeeds) {
  const std::pair<const char*, std::function<void()>> ports[] = {
      {"Serial1", [] { Serial1.begin(38400); }},
      {"Wire", [] { Wire.begin(); }},
  };
  for (const auto& [name, begin] : ports) {
    VirtualDevice device;
    board::start();
    ASSERT_EQ(board::start_faults(), 0u) << name;
    device.board().withheld().withhold(board::sim::WithheldFlag::GclkChannel);
    begin();
    EXPECT_EQ(board::start_faults() & board::kFaultChannel, board::kFaultChannel) << name;
  }
}

TEST(WrongSetUp, AHandlerThatLeavesItsFlagSetStarvesTheMainLoop) {
  VirtualDevice device;
  device.start_board();
  static unsigned entries;
  entries = 0;
  // A TC0 handler that never clears MC0: the request stays, so the core
  // enters it again at every return. This one gives up after 1000 entries.
  device.board().interrupts().set_handler(TC0_IRQn, [] {
    if (++entries == 1000) TC0->INTENCLR = TC_INTFLAG_MC0;
  });
  GCLK->PCHCTRL[GCLK_PCH_TC0_TC1] = GCLK_PCHCTRL_GEN_GCLK0 | GCLK_PCHCTRL_CHEN;
  TC0->CC0 = 7999;
  TC0->WAVE = TC_WAVE_WAVEGEN_MFRQ;
  TC0->INTENSET = TC_INTENSET_MC0;
  NVIC->ISER[0] = 1u << TC0_IRQn;
  TC0->CTRLA = TC_CTRLA_ENABLE;
  const Cycles start = device.now();
  device.board().spend(8100);  // the main loop's next step, just past the first match
  EXPECT_EQ(entries, 1000u);
  EXPECT_GE(device.now() - start, 8000u + 1000u * 27u) << "the thread waited for all 1000 entries";
}

// ---- Wire ------------------------------------------------------------------

// The bus works: the register pointer set to 0 and DEVID read back.
void expect_devid_read() {
  Wire.beginTransmission(0x53);
  Wire.write(0x00);
  EXPECT_EQ(Wire.endTransmission(), TwoWire::kDone);
  EXPECT_EQ(Wire.requestFrom(0x53, size_t{1}), 1u);
  EXPECT_EQ(Wire.read(), 0xE5) << "DEVID";
}

TEST(WireResults, RefusedAddressHeldClockAndARead) {
  VirtualDevice device;
  device.start_board();
  Wire.beginTransmission(0x1D);  // nobody there
  EXPECT_EQ(Wire.endTransmission(), TwoWire::kAddressRefused);
  device.accelerometer().hang_bus(device.now());
  EXPECT_EQ(Wire.requestFrom(0x53, size_t{1}), 0u) << "a read ends at the time-out with nothing";
  device.accelerometer().hang_bus(board::sim::kNever);
  expect_devid_read();
}

// The buffers' edges: a transmission holds 32 bytes and a read gives at
// most 32; a read of none moves nothing on the bus; a new transmission
// drops the bytes of one never ended; begin() empties what a read left.
TEST(WireResults, BuffersHold32BytesEachWay) {
  VirtualDevice device;
  device.start_board();
  device.log_bus(true);
  Wire.beginTransmission(0x53);
  for (int i = 0; i < 32; ++i) EXPECT_EQ(Wire.write(0x00), 1u);
  EXPECT_EQ(Wire.write(0x00), 0u) << "the 33rd byte";
  Wire.beginTransmission(0x53);
  Wire.write(0x2D);  // abandoned
  Wire.beginTransmission(0x53);
  Wire.write(0x00);
  EXPECT_EQ(Wire.endTransmission(), TwoWire::kDone);
  EXPECT_EQ(Wire.requestFrom(0x53, size_t{0}), 0u);
  EXPECT_EQ(Wire.requestFrom(0x53, size_t{40}), 32u);
  std::vector<std::string> traffic;
  for (const auto& t : device.bus_log()) traffic.push_back(board::sim::describe(t));
  ASSERT_EQ(traffic.size(), 2u);
  EXPECT_EQ(traffic[0], "W 00");
  EXPECT_EQ(traffic[1].size(), 1u + 3u * 32u) << "R and 32 bytes";
  EXPECT_EQ(Wire.read(), 0xE5) << "DEVID";
  EXPECT_EQ(Wire.available(), 31);
  Wire.begin();
  EXPECT_EQ(Wire.available(), 0);
  EXPECT_EQ(Wire.read(), -1);
}

// A START lost to a part holding SDA is a bus error; a part holding SCL
// ends at the time-out: two results a caller tells apart.
TEST(WireResults, ALostStartAndAHeldClockGiveTheirOwnResults) {
  VirtualDevice device;
  device.start_board();
  device.board().i2c().part_drives_sda(0x00);
  Wire.beginTransmission(0x53);
  const uint8_t lost_start = Wire.endTransmission();
  device.board().i2c().release_sda();
  device.accelerometer().hang_bus(device.now());
  Wire.beginTransmission(0x53);
  const uint8_t held_clock = Wire.endTransmission();
  EXPECT_EQ(lost_start, TwoWire::kBusError);
  EXPECT_EQ(held_clock, TwoWire::kBusTimeout);
  EXPECT_NE(lost_start, held_clock);
}

// A phase that nothing ends (no flag, no time-out) is given up after its
// whole bound, past the SCL-low time-out, and the master set up again:
// once the flags come again, the next transfer goes through.
TEST(WireResults, APhaseThatNeverEndsIsGivenUpAtItsBound) {
  VirtualDevice device;
  device.start_board();
  device.board().withheld().withhold(board::sim::WithheldFlag::I2cPhase);
  const Cycles start = device.now();
  Wire.beginTransmission(0x53);
  EXPECT_EQ(Wire.endTransmission(), TwoWire::kBusTimeout);
  EXPECT_GE(device.now() - start, board::kBoundBusPhase);
  device.board().withheld().clear();
  expect_devid_read();
}

// A part that takes its address and refuses every data byte.
class RefusesData final : public board::sim::I2cTarget {
 public:
  bool acknowledge(Cycles) override { return true; }
  bool write_byte(std::uint8_t, bool, Cycles) override {
    ++bytes;
    return false;
  }
  std::optional<std::uint8_t> read_byte(bool, Cycles) override { return std::nullopt; }
  void end_transfer(Cycles) override { ++ends; }
  unsigned bytes = 0;
  unsigned ends = 0;
};

TEST(WireResults, ARefusedDataByteEndsTheTransferWithStop) {
  VirtualDevice device;
  device.start_board();
  RefusesData part;
  device.board().i2c().attach(0x20, &part);
  Wire.beginTransmission(0x20);
  Wire.write(0x01);
  Wire.write(0x02);
  EXPECT_EQ(Wire.endTransmission(), TwoWire::kDataRefused);
  EXPECT_EQ(part.bytes, 1u) << "nothing is sent after the refused byte";
  EXPECT_EQ(part.ends, 1u) << "the master ends the transfer with STOP";
  expect_devid_read();
}

TEST(WireResults, APartLeftHoldingSdaIsFreedByBegin) {
  VirtualDevice device;
  device.start_board();
  Wire.begin();
  auto* m = KORVALT_PERIPHERAL(SercomI2cm, kWireWiring.base);
  // A read of DEVID whose byte is acknowledged and then STOPped: the part
  // goes on with register 0x01 (0x00), its first bit holds SDA low.
  m->ADDR = (0x53u << 1) | 1u;
  while ((m->INTFLAG & SERCOM_I2CM_INT_SB) == 0) {
  }
  m->CTRLB = SERCOM_I2CM_CTRLB_SMEN | SERCOM_I2CM_CTRLB_CMD_STOP;
  EXPECT_NE(m->STATUS & SERCOM_I2CM_STATUS_BUSERR, 0u);
  EXPECT_TRUE(device.board().i2c().sda_low());
  // begin()'s recovery clocks the byte out by hand; the bus works again.
  Wire.begin();
  EXPECT_FALSE(device.board().i2c().sda_low());
  expect_devid_read();
}

TEST(WireResults, ASoftwareResetEndsAReadLeftWaitingForItsCommand) {
  VirtualDevice device;
  device.start_board();
  EXPECT_EQ(Wire.requestFrom(0x53, size_t{1}, false), 1u) << "the last byte refused, the bus kept";
  EXPECT_EQ(Wire.read(), 0xE5) << "DEVID";
  Wire.begin();  // SWRST
  // A STOP asked for with neither MB nor SB set goes nowhere.
  auto& i2c = device.chip().i2c;
  i2c.write(board::sim::sercom::kCtrlb, 4, SERCOM_I2CM_CTRLB_SMEN | SERCOM_I2CM_CTRLB_CMD_STOP);
  const Cycles before = device.now();
  EXPECT_EQ(i2c.read(board::sim::sercom::kSyncbusy, 4), 0u);
  EXPECT_EQ(device.now(), before) << "no STOP went out";
}

TEST(WireResults, WrongI2cSetUpsReachNoPart) {
  struct Case {
    const char* name;
    std::function<void()> spoil;
  };
  const Case cases[] = {
      {"SDA pad not muxed", [] { PORT->PINCFG[kWireWiring.sda_port] = 0; }},
      {"SCL pad on function D", [] {
         PORT->PMUX[kWireWiring.scl_port / 2] =
             (PORT->PMUX[kWireWiring.scl_port / 2] & 0x0F) | (PORT_FUNCTION_D << PORT_PMUX_PMUXO_Pos);
       }},
  };
  for (const auto& c : cases) {
    VirtualDevice device;
    device.start_board();
    // A transfer first, so that the pads are spoiled after one that reached the part.
    Wire.beginTransmission(0x53);
    EXPECT_EQ(Wire.endTransmission(), TwoWire::kDone) << c.name << ", before";
    c.spoil();
    Wire.beginTransmission(0x53);
    EXPECT_EQ(Wire.endTransmission(), TwoWire::kAddressRefused) << c.name;
  }
}

}  // namespace
