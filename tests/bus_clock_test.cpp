// MCLK's bus clock masks as the chip leaves reset.
#include <chip/saml21e17b.h>
#include <gtest/gtest.h>

#include <cstdint>

#include "board/sim/host/virtual_device.h"

namespace {

using board::sim::VirtualDevice;

TEST(BusClocks, MclkLeavesResetWithEveryBusClockOfThePartOn) {
  VirtualDevice device;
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

}  // namespace
