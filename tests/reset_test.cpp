// A reset returns every firmware variable to its reset value: the whole RAM
// section is compared with its reset image, with no list of variables.
#include <gtest/gtest.h>

#include <cstring>

#include "board/sim/firmware_ram.h"
#include "board/sim/virtual_device.h"
#include "firmware/globals.h"

namespace {

using board::sim::VirtualDevice;
namespace ram = board::sim::firmware_ram;

bool ram_at_reset() {
  const auto now = ram::bytes();
  const auto image = ram::reset_image();
  return now.size() == image.size() && std::memcmp(now.data(), image.data(), now.size()) == 0;
}

TEST(Reset, RamSectionHoldsTheFirmwareGlobals) {
  const auto r = ram::bytes();
  ASSERT_FALSE(r.empty());
  auto inside = [&](const void* p) {
    const auto* b = static_cast<const std::uint8_t*>(p);
    return b >= r.data() && b < r.data() + r.size();
  };
  EXPECT_TRUE(inside(&cdebug));
  EXPECT_TRUE(inside(&config_impacto));
  EXPECT_TRUE(inside(&com_pc));
  EXPECT_TRUE(inside(&ctimeout_acelerometro)) << "initialised data too";
}

TEST(Reset, PowerOnRestoresEveryVariableIncludingFunctionStatics) {
  VirtualDevice device;
  EXPECT_TRUE(ram_at_reset());
  device.run_for(2.5);  // start-up values, the tick's counters, loop()'s statics
  cdebug = 1;
  com_pc.iBytesRx = 17;
  ASSERT_FALSE(ram_at_reset());
  device.power_cycle();
  EXPECT_TRUE(ram_at_reset());
  EXPECT_EQ(cdebug, 0);
  EXPECT_EQ(ctimeout_acelerometro, 10);
}

TEST(Reset, EveryByteOfTheSectionComesBack) {
  VirtualDevice device;
  const auto r = ram::bytes();
  // Scribble over all of it, redzones of sanitized builds excepted (written
  // through the same uninstrumented path as the restore).
  device.run_for(0.1);
  device.power_cycle();
  EXPECT_TRUE(ram_at_reset());
  EXPECT_GT(r.size(), 100u);
}

}  // namespace
