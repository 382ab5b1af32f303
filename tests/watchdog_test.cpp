// The watchdog at register level: what wdt_enable programs, the clear key,
// the early warning, and the time-out that resets the device.
#include <Arduino.h>
#include <gtest/gtest.h>

#include "board/sim/virtual_device.h"
#include "board/sim/watchdog.h"
#include "firmware/globals.h"
#include "firmware/wdt.h"

namespace {

using board::sim::Cycles;
using board::sim::DeviceReset;
using board::sim::ResetCause;
using board::sim::VirtualDevice;
using board::sim::Watchdog;

// Spends time until the watchdog resets the chip; returns when it did.
Cycles time_of_reset(VirtualDevice& device, Cycles limit) {
  while (device.now() < limit) {
    try {
      device.board().spend(1000);
    } catch (const DeviceReset& r) {
      EXPECT_EQ(r.cause, ResetCause::Watchdog);
      return device.now();
    }
  }
  return board::sim::kNever;
}

TEST(Watchdog, EnableProgramsTwoSecondsAndALeastUrgentEarlyWarning) {
  VirtualDevice device;
  wdt_enable(WDT_PERIOD_2X);
  EXPECT_EQ(WDT->CONFIG, WDT_PERIOD_2X) << "PER 2 s, WINDOW 0";
  EXPECT_EQ(WDT->EWCTRL, WDT_PERIOD_2X);
  EXPECT_EQ(WDT->CTRLA & (WDT_CTRLA_ENABLE | WDT_CTRLA_WEN), WDT_CTRLA_ENABLE);
  EXPECT_EQ(WDT->INTENSET & WDT_INTENSET_EW, WDT_INTENSET_EW);
  EXPECT_TRUE(device.board().interrupts().enabled(WDT_IRQn));
  EXPECT_EQ(device.board().interrupts().level(WDT_IRQn), 3u);
}

TEST(Watchdog, TimeOutResetsTwoSecondsAfterTheLastClearWithinOneWdtClock) {
  VirtualDevice device;
  wdt_enable(WDT_PERIOD_2X);
  device.board().spend(board::sim::from_seconds(1.5));
  while ((WDT->SYNCBUSY & WDT_SYNCBUSY_CLEAR) != 0) device.board().spend(100);
  wdt_reset();
  const Cycles cleared = device.now();
  const Cycles reset = time_of_reset(device, cleared + board::sim::from_seconds(3));
  const Cycles two_seconds = Watchdog::clocks_to_cycles(2048);
  EXPECT_EQ(two_seconds, 16'000'000u);
  EXPECT_GE(reset - cleared, two_seconds - 1000);
  EXPECT_LE(reset - cleared, two_seconds + Watchdog::clocks_to_cycles(1));
  EXPECT_EQ(wdt_flag, 0) << "an early warning as long as the period never comes";
}

TEST(Watchdog, ClearWhileAClearIsSynchronisingIsSkipped) {
  VirtualDevice device;
  wdt_enable(WDT_PERIOD_2X);
  wdt_reset();
  const auto clears = device.chip().wdt.clears();
  ASSERT_NE(WDT->SYNCBUSY & WDT_SYNCBUSY_CLEAR, 0u);
  wdt_reset();
  EXPECT_EQ(device.chip().wdt.clears(), clears);
}

TEST(Watchdog, AWrongClearValueResetsAtOnce) {
  VirtualDevice device;
  wdt_enable(WDT_PERIOD_2X);
  EXPECT_THROW(WDT->CLEAR = 0x5A, DeviceReset);
}

TEST(Watchdog, AlwaysOnLeavesTheConfigurationAlone) {
  VirtualDevice device;
  WDT->CONFIG = WDT_PERIOD_4X;
  WDT->CTRLA = WDT_CTRLA_ALWAYSON;
  wdt_enable(WDT_PERIOD_2X);
  EXPECT_EQ(WDT->CONFIG, WDT_PERIOD_4X);
  EXPECT_EQ(device.board().interrupts().enabled(WDT_IRQn), false) << "wdt_enable stopped before the interrupt";
}

TEST(Watchdog, EarlyWarningSetsTheFlagAndClearsItsInterrupt) {
  VirtualDevice device;
  wdt_enable(WDT_PERIOD_2X);
  // A shorter offset, written while disabled, makes the warning come first.
  WDT->CTRLA = 0;
  while (WDT->SYNCBUSY != 0) device.board().spend(100);
  WDT->EWCTRL = WDT_PERIOD_1X;
  WDT->CTRLA = WDT_CTRLA_ENABLE;
  device.board().spend(board::sim::from_seconds(1.01));
  EXPECT_EQ(wdt_flag, 1);
  EXPECT_EQ(WDT->INTFLAG & WDT_INTFLAG_EW, 0);
}

TEST(Watchdog, AStalledPassResetsTheDeviceTwoSecondsAfterItsLastKick) {
  VirtualDevice device;
  device.run_for(0.5);
  const std::size_t banner_lines = device.lines().size();
  // Held from now on, with the SERCOMs' slow clock stopped so that the
  // SCL-low time-out never comes: a stall nothing else ends.
  device.accelerometer().hang_bus(device.now());
  GCLK->PCHCTRL[GCLK_PCH_SERCOM_SLOW] = 0;
  ASSERT_TRUE(device.run_until([&] { return device.resets().size() == 2; }, 2.5));
  const auto& reset = device.resets()[1];
  EXPECT_EQ(reset.cause, ResetCause::Watchdog);
  const Cycles since_kick = reset.time - device.chip().wdt.last_clear_at();
  EXPECT_GE(since_kick, Watchdog::clocks_to_cycles(2048));
  EXPECT_LE(since_kick, Watchdog::clocks_to_cycles(2048 + 1)) << "within one WDT clock";

  // The new start-up prints the banner again once the part lets go.
  device.accelerometer().hang_bus(board::sim::kNever);
  device.run_for(0.3);
  const auto lines = device.lines();
  ASSERT_GT(lines.size(), banner_lines + 2);
  EXPECT_EQ(lines[banner_lines].text, std::string(60, '*'));
  EXPECT_EQ(lines[banner_lines + 1].text, "\t\tSensor de Korvalt");
  EXPECT_GT(lines[banner_lines].time, reset.time);
}

TEST(Watchdog, APassThatKicksInTimeNeverResets) {
  VirtualDevice device;
  device.run_for(3600.0);  // a virtual hour
  ASSERT_EQ(device.resets().size(), 1u) << "only the power-on";
  EXPECT_GT(device.chip().wdt.clears(), 100u);
}

}  // namespace
