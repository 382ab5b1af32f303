// The settings in the device's flash as a technician sees them over the
// link: scenario files of writes, reads and power cuts, run as korvalt-sim
// runs them on a flash image file.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "tests/support/scenario_timeline.h"

namespace {

using korvalt_test::read_data;
using korvalt_test::run_scenario;

// A flash image file of a freshly programmed device.
std::string fresh_flash(const std::string& name) {
  const std::string path = korvalt_test::scenario_temp(name + ".flash");
  std::remove(path.c_str());
  return path;
}

TEST(SettingsStoreScenario, ARepairSaveLeavesTheBytesItDoesNotRepairAsStored) {
  const auto flash = fresh_flash("repair_save");
  const auto timeline = run_scenario("repair_save",
                                     "0.5 read 14 7\n"
                                     "1.0 power-cut\n"
                                     "3.0 write 0 3\n"  // a sample-count code out of range
                                     "3.5 read 0 21\n"
                                     "4 end\n",
                                     {.flash_file = flash});
  EXPECT_EQ(read_data(timeline, 14), "02 00 2D 00 64 00 00");
  EXPECT_EQ(read_data(timeline, 0), "01 03 01 1E 00 64 0A 00 01 32 00 64 0A 00 02 00 2D 00 64 00 00")
      << "code 3 repaired to 1 (10 samples), the tilt bytes as the first start stored them";
}

}  // namespace
