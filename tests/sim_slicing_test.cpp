// The same scenario gives the same timeline byte for byte whatever the
// host's slicing: korvalt-sim looks outside every 1 ms, 10 ms or 1 s, or
// only at the scenario's own events, and the device never notices.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/process_temp.h"
#include "tools/sim/sim_run.h"

namespace {

std::string temp(const std::string& name) { return korvalt::test::process_temp("slicing_" + name); }

// Knocks, requests, the debug toggle, a power cut inside the commit of a
// write, a flash controller that stays busy in a commit with its watchdog
// reset, and a power cut that ends the stall.
constexpr const char* kScenario = R"(0.3   knock z 3.5 150
0.5   read 0 21
1.2   knock z 6 150
1.5   write 0x0C 5
1.52  power-cut
2.0   read 0 21
2.2   debug
3.0   knock x 4 150
5.3   fault flash-busy
5.4   write 0x0C 7
8.0   power-cut
8.5   read 0 21
9.5   end
)";

std::vector<std::string> timeline_sliced(double slice_seconds) {
  const auto scenario = temp("scenario.txt");
  std::ofstream(scenario) << kScenario;
  korvalt::sim::RunOptions options;
  options.scenario_file = scenario;
  options.timeline_file = temp("timeline.txt");
  options.slice_seconds = slice_seconds;
  options.show = "serial,frames,config,pins,led,alarms,resets,scenario,flash";
  EXPECT_EQ(korvalt::sim::run_simulation(options), 0);
  std::ifstream in(options.timeline_file);
  std::vector<std::string> lines;
  for (std::string l; std::getline(in, l);)
    if (l.find("summary: wall time") == std::string::npos) lines.push_back(l);
  return lines;
}

std::size_t count(const std::vector<std::string>& lines, const std::string& what) {
  std::size_t n = 0;
  for (const auto& l : lines) n += l.find(what) != std::string::npos;
  return n;
}

TEST(Slicing, TheTimelineIsTheSameInSlicesOf1ms10ms1sAndInOneCall) {
  const auto reference = timeline_sliced(0.001);
  // The scenario did what it is there for.
  EXPECT_EQ(count(reference, "reset: power-on"), 3u);
  EXPECT_EQ(count(reference, "reset: watchdog"), 1u) << "the busy flash, until the second cut";
  EXPECT_EQ(count(reference, "flash: stalls: the controller is held busy"), 2u) << "in the write, then at start-up";
  EXPECT_EQ(count(reference, "frame: read sub 0 position 0 result done"), 3u);
  EXPECT_GE(count(reference, "pin 9 HIGH"), 1u) << "the severe knock";
  EXPECT_EQ(count(reference, "summary: alarms light latched 2 ended 2, severe latched 1 ended 1"), 1u);
  for (double slice : {0.01, 1.0, 1e6}) {
    SCOPED_TRACE(slice);
    EXPECT_EQ(timeline_sliced(slice), reference);
  }
}

}  // namespace
