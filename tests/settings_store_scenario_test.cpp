// The settings in the device's flash as a technician sees them over the
// link: scenario files of writes, reads and power cuts, run as korvalt-sim
// runs them on a flash image file.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "firmware/globals.h"
#include "tests/support/scenario_timeline.h"

namespace {

using korvalt_test::read_data;
using korvalt_test::run_scenario;

// A flash image file of a freshly programmed device.
std::string fresh_flash(const std::string& name) {
  // Only the path is returned, with no file behind it: an image left by an earlier run would bring
  // its settings into this one. A failed remove is ignored, as there is usually nothing to delete.
  const std::string path = korvalt_test::scenario_temp(name + ".flash");
  std::remove(path.c_str());
  return path;
}

// The first read shows bytes 14 to 20 before any write, and the power cut makes the device load
// them from flash again. The write of code 3 then sets off the repair, and the last seven bytes of
// the second read must equal the first read.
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

// Both early writes are committed before the cut is armed, so they are the old image here. A
// commit takes 44 flash operations, 22 for each of two areas, so a cut at the 6th falls within the
// first area while the other is still whole.
TEST(SettingsStoreScenario, APowerCutInTheMiddleOfACommitKeepsTheSettingsStoredBefore) {
  const auto flash = fresh_flash("cut_commit");
  const auto timeline = run_scenario("cut_commit",
                                     "0.5 write 9 80\n"  // severe threshold 8.0 g
                                     "1.0 write 100 1 2 3\n"
                                     "2.5 power-cut nvm 6\n"  // the 6th flash operation of the next commit
                                     "2.6 write 12 20\n"
                                     "5.0 read 0 21\n"
                                     "5.5 read 100 3\n"
                                     "6 end\n",
                                     {.flash_file = flash});
  // The first power-on is the start of the run and the second is the cut; without this check, a
  // cut that never fired could go unnoticed.
  ASSERT_EQ(korvalt_test::lines_starting(timeline, "reset: power-on").size(), 2u) << "the cut happened";
  EXPECT_EQ(korvalt_test::lines_starting(timeline, "frame: write sub 0 position 12").size(), 0u)
      << "the cut write is never answered";
  // Byte 9 is 50 hex, the 80 written first; byte 12 is still 0A, the default 10, not the 14 hex of
  // the cut write.
  EXPECT_EQ(read_data(timeline, 0), "01 03 01 1E 00 64 0A 00 01 50 00 64 0A 00 02 00 2D 00 64 00 00");
  EXPECT_EQ(read_data(timeline, 100), "01 02 03");
}

TEST(SettingsStoreScenario, AWriteTheFlashRefusesIsAnsweredRefusedAndTheStoredSettingsStayInUse) {
  const auto flash = fresh_flash("locked");
  const auto timeline = run_scenario("locked",
                                     "0.5 write 9 80\n"
                                     "1.0 fault flash-locked\n"
                                     "1.5 write 9 90\n"
                                     "2.5 read 0 21\n"
                                     "3 end\n",
                                     {.flash_file = flash});
  // The prefix stops before the outcome, so it matches both answers, in timeline order.
  const auto writes = korvalt_test::lines_starting(timeline, "frame: write sub 0 position 9 result");
  ASSERT_EQ(writes.size(), 2u);
  EXPECT_EQ(writes[0].text, "frame: write sub 0 position 9 result done");
  EXPECT_EQ(writes[1].text, "frame: write sub 0 position 9 result refused");
  EXPECT_EQ(korvalt_test::lines_starting(timeline, "config: severe-impact threshold")[0].text,
            "config: severe-impact threshold = 8.0 g");
  // The threshold byte counts tenths of a g: 80 gives 8.0, and the refused 90 would have given
  // 9.0. Reading the firmware's own variable checks the value in use as well as the reported one.
  EXPECT_EQ(config_impacto.fumbral_impacto_grave, 8.0f) << "in use at the end of the run";
}

// A flash fault that comes in the middle of a write's commit, wherever it
// falls: the answer agrees with what the device holds after a power cut.
// "done" only when the new byte loads, "refused" only when the old one does.
// A locked flash refuses the next command; writes that land elsewhere are
// reported by nothing but the read-back of the area.
TEST(SettingsStoreScenario, AWriteMetByAFlashFaultIsAnsweredAsWhatEveryLaterLoadGives) {
  unsigned done = 0, refused = 0;
  for (const char* fault : {"flash-locked", "flash-misaddressed"}) {
    for (int ms = 0; ms <= 150; ms += 5) {  // a whole commit of both areas, as long as 145 ms
      SCOPED_TRACE(std::string(fault) + " at " + std::to_string(ms) + " ms");
      char at[16];
      std::snprintf(at, sizeof at, "%.3f", 1.0 + ms / 1000.0);
      const auto timeline = run_scenario("fault_in_commit",
                                         std::string("1.0 write 0x0C 7\n") + at + " fault " + fault +
                                             "\n2.0 read 12 1\n3.0 power-cut\n4.0 read 12 1\n5 end\n",
                                         {.flash_file = fresh_flash("fault_in_commit")});
      const auto answer = korvalt_test::lines_starting(timeline, "frame: write sub 0 position 12 result");
      const auto reads = korvalt_test::lines_starting(timeline, "frame: read sub 0 position 12 result done data");
      ASSERT_EQ(answer.size(), 1u);
      ASSERT_EQ(reads.size(), 2u);
      const bool answered_done = answer[0].text.ends_with("done");
      (answered_done ? done : refused)++;
      const std::string held = answered_done ? "07" : "0A";  // the alarm time written, or the first start's 10 s
      EXPECT_TRUE(reads[0].text.ends_with(held)) << answer[0].text << "; before the cut: " << reads[0].text;
      EXPECT_TRUE(reads[1].text.ends_with(held)) << answer[0].text << "; after the cut: " << reads[1].text;
    }
  }
  EXPECT_GT(done, 0u) << "faults after the commit";
  EXPECT_GT(refused, 0u) << "faults inside it";
}

// Writes that land somewhere else report no error of the controller: only
// the read-back of the area shows them.
TEST(SettingsStoreScenario, ACommitWhoseWritesLandElsewhereIsRefusedAndTheSettingsStay) {
  const auto flash = fresh_flash("misaddressed");
  const auto timeline = run_scenario("misaddressed",
                                     "0.5 fault flash-misaddressed\n"
                                     "1.0 write 9 80\n"  // severe threshold 8.0 g
                                     "1.5 read 9 1\n"
                                     "2.0 power-cut\n"
                                     "2.5 read 9 1\n"
                                     "3 end\n",
                                     {.flash_file = flash});
  const auto writes = korvalt_test::lines_starting(timeline, "frame: write sub 0 position 9 result");
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0].text, "frame: write sub 0 position 9 result refused");
  const auto reads = korvalt_test::lines_starting(timeline, "frame: read sub 0 position 9 result done data");
  ASSERT_EQ(reads.size(), 2u);
  EXPECT_TRUE(reads[0].text.ends_with("data 32")) << "5.0 g, as stored: " << reads[0].text;
  EXPECT_TRUE(reads[1].text.ends_with("data 32")) << "and after a power cut: " << reads[1].text;
  EXPECT_EQ(config_impacto.fumbral_impacto_grave, 5.0f) << "in use at the end of the run";
}

// The main loop samples nothing while a commit blocks it: a knock that
// starts just after a settings write is still caught.
TEST(SettingsStoreScenario, AKnockJustAfterASettingsWriteLatchesItsAlarm) {
  for (int ms = 0; ms <= 80; ms += 10) {
    SCOPED_TRACE("knock " + std::to_string(ms) + " ms after the write");
    char knock[48];
    std::snprintf(knock, sizeof knock, "%.3f knock z 7 150\n", 1.0 + ms / 1000.0);
    const auto timeline = run_scenario("knock_after_write",
                                       std::string("0.5 rest z\n1.0 write 0x0C 7\n") + knock + "2 end\n",
                                       {.flash_file = fresh_flash("knock_after_write")});
    EXPECT_EQ(korvalt_test::lines_starting(timeline, "frame: write sub 0 position 12 result done").size(), 1u);
    EXPECT_EQ(korvalt_test::lines_starting(timeline, "alarm: severe latched").size(), 1u);
  }
}

}  // namespace
