// The watchdog at register level: what wdt_enable programs, the clear key,
// the early warning, and the time-out that resets the device.
#include <Arduino.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "board/sim/host/virtual_device.h"
#include "board/sim/peripherals/wdt_model.h"
#include "firmware/globals.h"
#include "firmware/wdt.h"
#include "tools/protocol/frames.h"

namespace {

using board::sim::Cycles;
using board::sim::ResetCause;
using board::sim::VirtualDevice;
using board::sim::Watchdog;

// Spends time until the watchdog resets the chip; returns when it did.
Cycles time_of_reset(VirtualDevice& device, Cycles limit) {
  const std::size_t before = device.resets().size();
  while (device.now() < limit) {
    device.board().spend(1000);
    if (device.resets().size() > before) {
      EXPECT_EQ(device.resets().back().cause, ResetCause::Watchdog);
      return device.resets().back().time;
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
  const Cycles at = device.now();
  WDT->CLEAR = 0x5A;
  ASSERT_EQ(device.resets().size(), 2u);
  EXPECT_EQ(device.resets().back().cause, ResetCause::Watchdog);
  EXPECT_LE(device.resets().back().time, at + 2) << "at the write itself";
  EXPECT_FALSE(device.chip().wdt.enabled());
}

// CONFIG and EWCTRL take no write while the watchdog runs: one already on
// (enabled by an earlier start, or by a debugger) must be stopped first.
TEST(Watchdog, AWatchdogAlreadyRunningIsStoppedAndGetsTheNewPeriod) {
  VirtualDevice device;
  WDT->CONFIG = WDT_PERIOD_1DIV2;
  WDT->EWCTRL = WDT_PERIOD_1DIV4;
  WDT->CTRLA = WDT_CTRLA_ENABLE;
  while (WDT->SYNCBUSY != 0) device.board().spend(100);
  wdt_enable(WDT_PERIOD_2X);
  EXPECT_EQ(WDT->CONFIG, WDT_PERIOD_2X);
  EXPECT_EQ(WDT->EWCTRL, WDT_PERIOD_2X);
  EXPECT_TRUE(device.chip().wdt.enabled());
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

// A stall that nothing but a reset ends: the flash controller that never
// reports ready again while the device commits a written setting. (A held
// bus is no such stall: the SCL-low time-out ends each transfer.)
struct Stall {
  const char* name;
  void (*start)(VirtualDevice&);
};
const Stall kStalls[] = {
    {"flash busy", [](VirtualDevice& d) {
       d.chip().nvmctrl.hold_busy();
       d.send(korvalt::protocol::write_request(0x0C, std::vector<std::uint8_t>{5}));
     }},
};

// The host looks in every 10 ms, as korvalt-sim does: the stalled pass stays
// stalled across the looks, and each start-up stalls again.
TEST(Watchdog, AStalledPassResetsTheDeviceEveryTwoSecondsAfterItsLastKick) {
  for (const auto& stall : kStalls) {
    SCOPED_TRACE(stall.name);
    VirtualDevice device;
    device.run_for(1.0);
    stall.start(device);
    std::vector<Cycles> kick_before;  // the last kick before each watchdog reset
    Cycles last_kick = device.chip().wdt.last_clear_at();
    while (device.seconds() < 8.0) {
      const auto resets = device.resets().size();
      device.run_for(0.01);
      if (device.resets().size() > resets) kick_before.push_back(last_kick);
      last_kick = device.chip().wdt.last_clear_at();
    }
    const auto& resets = device.resets();
    ASSERT_EQ(resets.size(), 4u) << "power-on and three watchdog resets";
    const auto lines = device.lines();
    for (std::size_t k = 1; k < resets.size(); ++k) {
      EXPECT_EQ(resets[k].cause, ResetCause::Watchdog);
      const Cycles since_kick = resets[k].time - kick_before[k - 1];
      EXPECT_GE(since_kick, Watchdog::clocks_to_cycles(2048)) << "reset " << k;
      EXPECT_LE(since_kick, Watchdog::clocks_to_cycles(2048 + 1)) << "within one WDT clock, reset " << k;
      // The banner again after each reset.
      const auto banner = std::find_if(lines.begin(), lines.end(), [&](const auto& l) { return l.time > resets[k].time; });
      ASSERT_NE(banner, lines.end());
      EXPECT_EQ(banner->text, std::string(60, '*'));
      EXPECT_EQ(std::next(banner)->text, "\t\tSensor de Korvalt");
    }
  }
}

// Only a power cut ends the stall: the flash controller is ready again,
// and the device runs as it should.
TEST(Watchdog, APowerCutEndsAStall) {
  for (const auto& stall : kStalls) {
    SCOPED_TRACE(stall.name);
    VirtualDevice device;
    device.run_for(0.5);
    stall.start(device);
    device.run_for(2.5);
    ASSERT_EQ(device.resets().size(), 2u);
    device.power_cycle();
    const auto popped = device.accelerometer().stats().popped;
    const auto flash = device.flash_commands();
    device.run_for(0.5);  // the port is open again
    device.send(korvalt::protocol::write_request(0x0C, std::vector<std::uint8_t>{7}));
    device.run_for(4.5);
    EXPECT_EQ(device.resets().size(), 3u) << "no watchdog reset after the cut";
    EXPECT_GT(device.accelerometer().stats().popped, popped + 1000) << "samples read again";
    EXPECT_EQ(device.flash_commands().refused, flash.refused);
    EXPECT_GT(device.flash_commands().page_writes, flash.page_writes) << "the write committed";
  }
}

// A virtual hour costs about 2 s in the optimised build and over a minute
// under AddressSanitizer; there ten minutes (300 watchdog periods of 2 s)
// show the same, and the hour stays in the host suite.
#if defined(__SANITIZE_ADDRESS__)
constexpr double kKickedSpanS = 600.0;
#else
constexpr double kKickedSpanS = 3600.0;
#endif

TEST(Watchdog, APassThatKicksInTimeNeverResets) {
  VirtualDevice device;
  device.run_for(kKickedSpanS);
  ASSERT_EQ(device.resets().size(), 1u) << "only the power-on";
  EXPECT_GT(device.chip().wdt.clears(), 100u);
}

}  // namespace
