// Debug messages of the whole device over its serial line: knocks felt by
// the accelerometer, their detection and alarm-end messages, the status
// block once a second, and nothing at all while debug output is off.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "board/sim/parts/signal_knocks.h"
#include "board/sim/parts/signal_source.h"
#include "board/sim/host/virtual_device.h"
#include "firmware/globals.h"
#include "tests/support/scenario_timeline.h"

namespace {

using board::sim::Axis;
using board::sim::from_seconds;
using board::sim::Knock;
using board::sim::KnockShape;
using board::sim::KnockSource;
using board::sim::RestSource;
using board::sim::TextLine;
using board::sim::to_seconds;
using board::sim::VirtualDevice;

class DebugScenario : public ::testing::Test {
 protected:
  DebugScenario() {
    device.run_for(0.2);
    // Thresholds on the Z axis, so that the measure is the raw Z count in g;
    // 1 s alarms.
    config_impacto.ceje = 2;
    config_impacto.cenable_leve = 1;
    config_impacto.fumbral_impacto_leve = 2.0f;
    config_impacto.iretardo_impacto_leve = 100;
    config_impacto.ctiempo_alarma_impacto_leve = 1;
    config_impacto.cenable_grave = 1;
    config_impacto.fumbral_impacto_grave = 4.0f;
    config_impacto.iretardo_impacto_grave = 100;
    config_impacto.ctiempo_alarma_impacto_grave = 1;
    from = device.lines().size();
  }

  // At rest with 1 g on Z; at `at` s from now the part feels `base` g on Z
  // for 200 ms, with a 40 ms peak of `peak` g 30 ms in. The base is chosen so
  // that no batch straddling the rise from 1 g averages above the threshold:
  // tr is then the base, pk the peak and al the base again at the latch.
  void knock(double base, double peak, double at = 0.1) {
    const auto t0 = device.now() + from_seconds(at);
    std::vector<Knock> knocks = {
        {t0, from_seconds(0.2), Axis::Z, base, KnockShape::Square},
        {t0 + from_seconds(0.03), from_seconds(0.04), Axis::Z, peak, KnockShape::Square},
    };
    device.accelerometer().set_source(
        std::make_unique<KnockSource>(std::make_unique<RestSource>(Axis::Z, 1.0), std::move(knocks)));
  }

  std::vector<TextLine> new_lines() const {
    auto all = device.lines();
    return {all.begin() + static_cast<std::ptrdiff_t>(from), all.end()};
  }
  // The index of the first new line with this text, or -1.
  int find(const std::string& text) const {
    const auto lines = new_lines();
    for (std::size_t i = 0; i < lines.size(); ++i)
      if (lines[i].text == text) return static_cast<int>(i);
    return -1;
  }

  VirtualDevice device;
  std::size_t from = 0;
};

struct DetectionCase {
  const char* what;
  double base, peak;
  std::uint8_t leve, grave;  // enables
  const char* title;
  // 2.05 g reads 524 counts (at 1600 Hz the part's lowest bit is 0), 2.0436 g;
  // 3 g 768 counts, 2.9952 g; 4.2 g 1074 counts, 4.1886 g; 6 g 5.9904 g.
  const char* values;
  const char* end;
};

TEST_F(DebugScenario, DetectionsAndAlarmEndsWithTheirValues) {
  const DetectionCase cases[] = {
      {"light", 2.05, 3.0, 1, 1, "Detectado impacto leve:", "tr:2.04 - pk:3.00 - al:2.04", "Fin alarma impacto leve"},
      {"severe", 4.2, 6.0, 0, 1, "Detectado impacto grave:", "tr:4.19 - pk:5.99 - al:4.19",
       "Fin alarma impacto grave"},
  };
  for (const auto& c : cases) {
    config_impacto.cenable_leve = c.leve;
    config_impacto.cenable_grave = c.grave;
    from = device.lines().size();
    cdebug = 1;
    knock(c.base, c.peak);
    device.run_for(1.5);

    const auto lines = new_lines();
    const int at = find(c.title);
    ASSERT_GE(at, 0) << c.what;
    ASSERT_LT(at + 2, static_cast<int>(lines.size()));
    EXPECT_EQ(lines[at + 1].text, c.values) << c.what;
    EXPECT_EQ(lines[at + 2].text, "") << c.what;
    const int end = find(c.end);
    ASSERT_GT(end, at) << c.what;
    EXPECT_EQ(lines[end + 1].text, "") << c.what;
    // The 1 s alarm runs out between 0.9 s and 1 s after the latch.
    const double lasted = to_seconds(lines[end].time - lines[at].time);
    EXPECT_GT(lasted, 0.85) << c.what;
    EXPECT_LT(lasted, 1.05) << c.what;
    cdebug = 0;
    device.run_for(0.5);
  }
}

TEST_F(DebugScenario, NoDebugTextAtAllWhileOff) {
  knock(4.2, 6.0);
  device.run_for(3.0);
  EXPECT_EQ(cimpacto_grave, 0) << "the alarm came and went";
  EXPECT_TRUE(new_lines().empty());
}

TEST_F(DebugScenario, StatusBlockOnceASecondWithTheMeasureOnlyForTheMagnitude) {
  struct Case {
    std::uint8_t ceje;
    std::vector<std::string> block;
  } cases[] = {
      // 256 counts on Z: 0.9984 g; the magnitude rounds a whole square down
      // by one count (255, 0.9945 g).
      {3, {"X:0.00", "Y:0.00", "Z:1.00", "M:0.99", ""}},
      {2, {"X:0.00", "Y:0.00", "Z:1.00", ""}},
  };
  for (const auto& c : cases) {
    config_impacto.ceje = c.ceje;
    device.run_for(1.1);  // a fresh sample under this selector
    from = device.lines().size();
    cdebug = 1;
    device.run_for(3.0);
    cdebug = 0;
    std::vector<std::string> expected;
    for (int i = 0; i < 3; ++i) expected.insert(expected.end(), c.block.begin(), c.block.end());
    std::vector<std::string> got;
    for (const auto& l : new_lines()) got.push_back(l.text);
    EXPECT_EQ(got, expected) << "ceje " << int(c.ceje);
  }
}

TEST_F(DebugScenario, CodeLeftPendingWhileOffIsPrintedWhenSwitchedOn) {
  // Debug on, the light alarm ends; debug goes off before a pass prints it.
  cdebug = 1;
  cmensaje_debug = 4;
  cdebug = 0;
  device.run_for(2.0);
  EXPECT_TRUE(new_lines().empty());
  EXPECT_EQ(cmensaje_debug, 4);

  from = device.lines().size();
  cdebug = 1;
  device.run_for(0.01);
  device.flush_serial();
  std::vector<std::string> got;
  for (const auto& l : new_lines()) got.push_back(l.text);
  EXPECT_EQ(got, (std::vector<std::string>{"Fin alarma impacto leve", ""}));
}

// With the accelerometer silent since power-on there is no sample yet: the
// block shows zeros in its usual shape, beside the silence warnings.
TEST(DebugBeforeFirstSample, StatusBlockShowsZeros) {
  VirtualDevice device;
  device.accelerometer().set_absent(0);
  device.run_for(0.05);
  config_impacto.ceje = 3;
  cdebug = 1;
  device.run_for(1.05);
  std::vector<std::string> got;
  for (const auto& l : device.lines()) got.push_back(l.text);
  const std::vector<std::string> block = {"X:0.00", "Y:0.00", "Z:0.00", "M:0.00", ""};
  ASSERT_GE(got.size(), block.size());
  EXPECT_EQ(std::vector<std::string>(got.end() - 5, got.end()), block);
  EXPECT_NE(std::find(got.begin(), got.end(), "Acelerometro no responde"), got.end());
}

// A recording of two steady levels above the light threshold, the second
// lower: each latch reports the values of its own event.
TEST(DebugScenarioFile, EachEventReportsItsOwnTriggerAndPeak) {
  const std::string recording = korvalt_test::scenario_temp("two_levels.csv");
  std::ofstream csv(recording);
  csv << "rate_hz,200\nunits,g\n";
  for (int i = 0; i < 200 * 12; ++i) csv << "0,0,4.5\n";
  for (int i = 0; i < 200 * 18; ++i) csv << "0,0,3.5\n";
  csv.close();
  // The scenario lies beside the recording: its name is enough.
  const auto name = std::filesystem::path(recording).filename().string();
  const auto timeline = korvalt_test::run_scenario("two_levels", "0 replay " + name + "\n15 debug\n31 end\n");
  const auto values = korvalt_test::lines_starting(timeline, "serial: tr:");
  ASSERT_EQ(values.size(), 2u) << "latches at about 20.3 s and 30.4 s, with debug on";
  for (const auto& l : values) EXPECT_EQ(l.text, "serial: tr:3.49 - pk:3.49 - al:3.49") << l.seconds;
}

// A level disabled while latched keeps its alarm time, which runs out
// later. The level enabled again starts a new event whose values are its
// own: neither the old time running out in the middle of it (a 2 s alarm)
// nor the cancelled event's higher peak (a 20 s alarm, whose time is still
// running) changes them.
TEST(DebugScenarioFile, AnEventAfterACancelledAlarmReportsItsOwnValues) {
  const struct {
    const char* name;
    const char* alarm_and_first_knock;
  } cases[] = {{"old_time_runs_out", "4.5 write 3 5 0x0B 0xB8 2\n"},
               {"old_peak_higher", "4.5 write 3 5 0x0B 0xB8 20\n5.0 knock z 4 100 square\n"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto timeline = korvalt_test::run_scenario(c.name, std::string("0.2 rest z\n"
                                                                         "0.3 debug\n"
                                                                         "4.0 write 8 0\n") +  // severe off
                                                                 c.alarm_and_first_knock +  // light: 0.5 g, 3000 ms
                                                                 "8.0 write 2 0\n"  // light off while latched
                                                                 "8.5 write 2 1\n"
                                                                 "8.7 knock z 3 100 square\n"
                                                                 "12 end\n");
    const auto values = korvalt_test::lines_starting(timeline, "serial: tr:");
    ASSERT_EQ(values.size(), 2u) << "the latch at about 7.6 s and the new event's at 11.6 s";
    EXPECT_EQ(values[1].text, "serial: tr:0.99 - pk:2.99 - al:0.99") << values[1].seconds;
  }
}

// The cancelled alarm's time still posts its end, as the debug text has
// always shown it.
TEST(DebugScenarioFile, ACancelledAlarmStillReportsItsEndWhenItsTimeRunsOut) {
  const auto timeline = korvalt_test::run_scenario("cancelled_end",
                                                   "0.2 rest z\n"
                                                   "0.3 debug\n"
                                                   "4.0 write 8 0\n"
                                                   "4.5 write 3 5 0x0B 0xB8 2\n"
                                                   "8.0 write 2 0\n"
                                                   "11 end\n");
  const auto latched = korvalt_test::lines_starting(timeline, "alarm: light latched");
  const auto ends = korvalt_test::lines_starting(timeline, "serial: Fin alarma impacto leve");
  ASSERT_EQ(latched.size(), 1u);
  ASSERT_EQ(ends.size(), 1u);
  EXPECT_NEAR(ends[0].seconds - latched[0].seconds, 2.0, 0.12);
}

}  // namespace
