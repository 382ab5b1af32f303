// MCLK's bus clock masks as the chip leaves reset, and a peripheral whose
// bus clock is masked doing nothing: the watchdog and the flash controller.
#include <Arduino.h>
#include <chip/saml21e17b.h>
#include <gtest/gtest.h>

#include <cstdint>

#include "board/sim/host/virtual_device.h"
#include "board/sim/peripherals/nvmctrl_model.h"
#include "firmware/wdt.h"

namespace {

using board::sim::Cycles;
using board::sim::from_seconds;
using board::sim::VirtualDevice;

TEST(BusClocks, MclkLeavesResetWithEveryBusClockOfThePartOn) {
  VirtualDevice device;
  // The values are copied while the table is built, straight after power-on and before the test
  // writes any register, so they are what reset left.
  const struct {
    const char* name;
    std::uint32_t value;
    std::uint32_t reset;
  } cases[] = {
      {"CPUDIV", MCLK->CPUDIV, 0x01},           {"AHBMASK", MCLK->AHBMASK, 0x000FFFFFu},
      {"APBAMASK", MCLK->APBAMASK, 0x00001FFFu}, {"APBBMASK", MCLK->APBBMASK, 0x00000017u},
      {"APBCMASK", MCLK->APBCMASK, 0x00007FFFu}, {"APBDMASK", MCLK->APBDMASK, 0x000000FFu},
      {"APBEMASK", MCLK->APBEMASK, 0x0000000Du},
  };
  for (const auto& c : cases) EXPECT_EQ(c.value, c.reset) << c.name;
}

// Without its bus clock the watchdog takes no write, reads 0 and its
// period stands still; wdt_enable gives it the clock it needs.
TEST(BusClocks, TheWatchdogWithoutItsBusClockDoesNothing) {
  {
    VirtualDevice device;
    // Clears the watchdog's bit alone; the other APBA clocks stay as they were.
    MCLK->APBAMASK = MCLK->APBAMASK & ~MCLK_APBAMASK_WDT;
    WDT->CTRLA = WDT_CTRLA_ENABLE;
    // The clock comes back before the check, so a write that was merely held back until then would
    // show up as an enabled watchdog.
    MCLK->APBAMASK = MCLK->APBAMASK | MCLK_APBAMASK_WDT;
    EXPECT_FALSE(device.chip().wdt.enabled()) << "the enable written without the clock";
  }
  {
    // Each block builds its own device, so neither the mask nor a running watchdog carries over
    // from the block before.
    VirtualDevice device;
    MCLK->APBAMASK = MCLK->APBAMASK & ~MCLK_APBAMASK_WDT;
    wdt_enable(WDT_PERIOD_2X);
    EXPECT_TRUE(device.chip().wdt.enabled()) << "wdt_enable turns the bus clock on first";
  }
  {
    VirtualDevice device;
    wdt_enable(WDT_PERIOD_2X);
    device.board().spend(from_seconds(1));
    // Taken before the clock is masked: the moment the time-out would fall if the period were
    // never interrupted.
    const Cycles due = device.chip().wdt.timeout_at();
    MCLK->APBAMASK = MCLK->APBAMASK & ~MCLK_APBAMASK_WDT;
    const Cycles masked = device.now();
    EXPECT_EQ(WDT->CTRLA, 0) << "reads 0";
    device.board().spend(from_seconds(3));
    // The one entry is the power-on reset.
    EXPECT_EQ(device.resets().size(), 1u) << "no time-out while the period stands";
    MCLK->APBAMASK = MCLK->APBAMASK | MCLK_APBAMASK_WDT;
    // The wait below is capped at 2 s, so a time-out that never comes fails the test instead of
    // hanging it.
    const Cycles unmasked = device.now();
    while (device.resets().size() == 1 && device.now() < unmasked + from_seconds(2)) device.board().spend(1000);
    ASSERT_EQ(device.resets().size(), 2u) << "the time-out once the period has gone on";
    // The period stood for about 3 s, so the reset comes that much after due, compared to the
    // exact cycle.
    EXPECT_EQ(device.resets().back().time, due + (unmasked - masked)) << "the period went on where it stood";
  }
}

TEST(BusClocks, TheFlashControllerWithoutItsBusClockDoesNothing) {
  VirtualDevice device;
  MCLK->APBBMASK = MCLK->APBBMASK & ~MCLK_APBBMASK_NVMCTRL;
  // A non-zero address, so that the 0 read back later proves this write was lost.
  NVMCTRL->ADDR = 0x40;
  NVMCTRL->CTRLA = NVMCTRL_CTRLA_CMD_RWWEEER | NVMCTRL_CTRLA_CMDEX_KEY;
  EXPECT_EQ(NVMCTRL->PARAM, 0u) << "reads 0";
  EXPECT_EQ(device.flash_commands().row_erases, 0u) << "no command runs";
  MCLK->APBBMASK = MCLK->APBBMASK | MCLK_APBBMASK_NVMCTRL;
  // A real value here shows that registers can be read again, so the 0 in ADDR below is its
  // content and not a masked read.
  EXPECT_EQ(NVMCTRL->PARAM, board::sim::NvmctrlModel::kParam);
  EXPECT_EQ(NVMCTRL->ADDR, 0u) << "the write made without the clock";
  NVMCTRL->CTRLA = NVMCTRL_CTRLA_CMD_RWWEEER | NVMCTRL_CTRLA_CMDEX_KEY;
  // One erase, not two: the command given without the clock was dropped, not kept for later.
  EXPECT_EQ(device.flash_commands().row_erases, 1u) << "with the clock it runs";
}

}  // namespace
