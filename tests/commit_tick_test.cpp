// A settings write over the link erases rows and writes pages of the flash
// while the 1 ms tick runs: no tick may be lost, and none held back for a
// whole period.
#include <gtest/gtest.h>

#include "tests/pc_link_fixture.h"

namespace {

using namespace pc_link_test;

class CommitTick : public PcLink {};

TEST_F(CommitTick, ASettingsWriteLosesNoTick) {
  const auto& tc0 = device().chip().tc0;
  const auto lost = tc0.lost_ticks();
  const auto operations = device().flash_commands().operations();
  const Bytes axis_y = {2};
  ASSERT_EQ(request(proto::write_request(1, axis_y)).result, 1);
  ASSERT_GT(device().flash_commands().operations(), operations) << "the write reached the flash";
  EXPECT_EQ(tc0.lost_ticks(), lost);
  EXPECT_LT(tc0.longest_wait(), tc0.period_cycles()) << "held back " << tc0.longest_wait() << " cycles";
}

}  // namespace
