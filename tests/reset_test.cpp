// A reset returns every firmware variable to its reset value: the whole RAM
// section is compared with its reset image, with no list of variables.
#include <gtest/gtest.h>


#include "board/sim/host/firmware_ram.h"
#include "board/sim/host/virtual_device.h"
#include "firmware/globals.h"

namespace {

using board::sim::VirtualDevice;
namespace ram = board::sim::firmware_ram;

bool ram_at_reset() { return ram::at_reset_image(); }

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
  // The pads are inputs again until the new start-up drives them.
  const auto& last = device.pin_trace().back();
  EXPECT_EQ(last.time, device.resets().back().time);
  EXPECT_EQ(last.drive, board::sim::Drive::None);
  EXPECT_EQ(device.board().pins().drive(9), board::sim::Drive::None);
  EXPECT_EQ(ctimeout_acelerometro, 10);
}

// Overwrites the whole section, the sanitizers' redzones between globals
// included, without instrumented accesses.
__attribute__((no_sanitize("address", "undefined"))) void scribble(std::span<std::uint8_t> r) {
  for (std::size_t i = 0; i < r.size(); ++i) r[i] = static_cast<std::uint8_t>(0xA5 ^ i);
}

TEST(Reset, EveryByteOfTheSectionComesBack) {
  VirtualDevice device;
  device.run_for(0.1);
  const auto r = ram::bytes();
  ASSERT_GT(r.size(), 100u);
  scribble(r);
  ASSERT_FALSE(ram_at_reset());
  device.power_cycle();
  EXPECT_TRUE(ram_at_reset());
  device.run_for(0.2);
  EXPECT_EQ(device.resets().size(), 2u) << "the device boots normally after the restore";
}

}  // namespace
