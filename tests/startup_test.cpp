// Start-up of the whole device: the banner first, the pins, the start values.
#include <Arduino.h>
#include <gtest/gtest.h>

#include <string>

#include "board/sim/host/virtual_device.h"
#include "firmware/adxl345.h"
#include "firmware/globals.h"
#include "firmware/setup.h"
#include "tests/support/stored_area.h"
#include "tools/protocol/config_map.h"

namespace {

using board::sim::Drive;
using board::sim::PinMode;
using board::sim::VirtualDevice;

// Boots or partly boots a virtual device and checks the outside view (serial bytes, pin levels,
// the accelerometer's register) along with the firmware's globals. Some tests let the device run
// its own start-up, while others call PinConfig or inicializacion_dispositivo directly to see one
// step alone. Either way a VirtualDevice must exist first, as the firmware calls act on its board.
// The parentheses here matter: braces would make a string of two characters instead of 60 stars.
const std::string kStars(60, '*');
// Built from kStars, so it must stay below it: globals of one file are initialised in the order
// they are defined.
const std::string kBanner = kStars + "\r\n" + "\t\tSensor de Korvalt\r\n" + "\tHw 1\tFw 1.0\r\n" + kStars + "\r\n";

TEST(Startup, BannerIsTheVeryFirstOutputByteForByte) {
  VirtualDevice device;
  device.run_for(0.2);
  // Compared from offset 0, so a single stray byte ahead of the banner fails. Output that is too
  // short fails as well, since substr just returns what there is.
  EXPECT_EQ(device.received_text().substr(0, kBanner.size()), kBanner);
}

TEST(Startup, PinsAfterStartUp) {
  VirtualDevice device;
  device.run_for(0.05);
  ASSERT_TRUE(device.run_pass()) << "as a pass leaves them";
  auto& pins = device.board().pins();
  for (unsigned pin : {8u, 9u, 11u, 10u}) {
    EXPECT_EQ(pins.mode(pin), PinMode::Output) << pin;
    EXPECT_EQ(pins.drive(pin), Drive::Low) << pin;
  }
  // The LED shows the no-alarm pattern, phase 0: pin 6 in its LOW pulse.
  EXPECT_EQ(pins.drive(7), Drive::High);
  // PinConfig(1) leaves pins 6 and 7 both high, so a low pin 6 shows that the LED pattern has
  // taken over.
  EXPECT_EQ(pins.drive(6), Drive::Low);
  EXPECT_EQ(pins.mode(22), PinMode::InputPullUp);
  EXPECT_EQ(pins.mode(17), PinMode::InputPullDown);
  EXPECT_EQ(pins.mode(16), PinMode::InputPullDown);
}

TEST(Startup, PinConfigZeroSetsModesOnlyAndNeverTouchesLevels) {
  VirtualDevice device;
  PinConfig(0);
  EXPECT_EQ(device.board().pins().mode(9), PinMode::Output);
  EXPECT_EQ(device.board().pins().mode(22), PinMode::InputPullUp);
  EXPECT_EQ(device.board().pins().mode(17), PinMode::Reset) << "INT pins are set up only with cinicial 1";
  PinConfig(1);
  // Both writes are the opposite of what PinConfig(1) leaves (9 low, 7 high), so a second call
  // that wrote levels would show up.
  digitalWrite(9, HIGH);
  digitalWrite(7, LOW);
  // Counted after the test's own writes, so only changes made by the next call can alter it.
  const auto changes = device.pin_trace().size();
  PinConfig(0);
  EXPECT_EQ(device.pin_trace().size(), changes) << "no level changed";
  EXPECT_EQ(digitalRead(9), HIGH);
  EXPECT_EQ(digitalRead(7), LOW);
}

TEST(Startup, PinConfigOneDrivesTheOutputsInOrder) {
  VirtualDevice device;
  PinConfig(1);
  std::vector<std::pair<unsigned, Drive>> driven;
  for (const auto& c : device.pin_trace()) driven.emplace_back(c.pin, c.drive);
  // Output mode drives the reset level (LOW) first; then the written levels.
  const std::vector<std::pair<unsigned, Drive>> expected = {
      {8, Drive::Low}, {9, Drive::Low}, {11, Drive::Low}, {10, Drive::Low},
      {7, Drive::Low}, {6, Drive::Low}, {7, Drive::High}, {6, Drive::High}};
  // Order and length both count: six pins go low as they become outputs, then 7 and 6 rise, eight
  // changes in all. An extra glitch on any pin would fail here.
  EXPECT_EQ(driven, expected);
}

TEST(Startup, StartValues) {
  VirtualDevice device;
  // Values that differ from the expected 5 and 1, so the checks pass only if the call really
  // writes them.
  cmuestras_filtro = 99;
  cled_estado = 7;
  test.test_acelerometro = 1;
  inicializacion_dispositivo();
  EXPECT_EQ(cled_estado, 1);
  EXPECT_EQ(test.en_test, 0);
  EXPECT_EQ(test.test_acelerometro, 1) << "not written by the start values";
  EXPECT_EQ(cmuestras_filtro, 5);
  EXPECT_EQ(config_impacto.ceje, 3);
  EXPECT_FLOAT_EQ(config_impacto.fumbral_impacto_leve, 2.0f);
  EXPECT_EQ(config_impacto.iretardo_impacto_leve, 100);
  EXPECT_EQ(config_impacto.cenable_leve, 1);
  EXPECT_EQ(config_impacto.ctiempo_alarma_impacto_leve, 5);
  EXPECT_EQ(config_impacto.cinvertir_leve, 0);
  EXPECT_EQ(config_impacto.cenable_grave, 1);
  EXPECT_EQ(config_impacto.iretardo_impacto_grave, 100);
  EXPECT_FLOAT_EQ(config_impacto.fumbral_impacto_grave, 4.0f);
  EXPECT_EQ(config_impacto.ctiempo_alarma_impacto_grave, 5);
  EXPECT_EQ(config_impacto.cinvertir_grave, 0);
  EXPECT_EQ(config_inclinacion.cenable_permanente, 0);
  EXPECT_EQ(config_inclinacion.cenable_basculante, 0);
}

// The accelerometer is set up from the stored settings, not the start
// values: its FIFO announces a batch of the stored count.
TEST(Startup, TheAccelerometerTakesTheStoredSampleCount) {
  // The first byte is a code for the sample count, not the count itself. 15 is neither the start
  // value 5 nor the reset value 10, so it can only have come from the flash.
  auto stored = korvalt::protocol::first_start_block();
  stored[0] = 2;  // 15 samples
  VirtualDevice device;
  // Must come before the run, because start-up is when the settings are loaded.
  device.set_flash_area(korvalt_test::committed_area(stored));
  device.run_for(0.3);
  EXPECT_EQ(cmuestras_filtro, 15);
  // The low five bits of FIFO_CTL hold the watermark; the mask drops the mode and trigger bits
  // above them.
  EXPECT_EQ(device.accelerometer().peek(ADXL345_FIFO_CTL, device.now()) & 0x1F, 15) << "the FIFO's watermark";
}

// The device is built but never run, so these are the values before any firmware code: 10 samples
// here, against 5 once the start values are written.
TEST(Startup, ResetValuesBeforeStartUp) {
  VirtualDevice device;
  EXPECT_EQ(cmuestras_filtro, 10);
  EXPECT_EQ(ctimeout_acelerometro, 10);
  EXPECT_EQ(config_impacto.cenable_leve, 0) << "zero until the start values";
  EXPECT_EQ(config_impacto.cenable_grave, 0);
}

TEST(Startup, SameRunTwiceIsIdenticalByteForByteAndTimeForTime) {
  auto run = [] {
    VirtualDevice device;
    device.run_for(3.0);
    std::vector<std::pair<board::sim::Cycles, int>> out;
    for (const auto& b : device.received()) out.emplace_back(b.time, b.byte);
    // The 1000 keeps pin changes apart from serial bytes, which end at 255, and ten numbers for
    // each pin keep the pins apart: pin 9 starts at 1090.
    for (const auto& c : device.pin_trace()) out.emplace_back(c.time, 1000 + 10 * c.pin + int(c.drive));
    return std::make_pair(out, device.passes());
  };
  EXPECT_EQ(run(), run());
}

}  // namespace
