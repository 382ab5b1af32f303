// A scenario file run the way korvalt-sim runs it, in this process, and its
// timeline as lines: scenario tests state what a user's scenario shows.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/process_temp.h"
#include "tools/sim/sim_run.h"

namespace korvalt_test {

struct TimelineLine {
  double seconds = 0;
  std::string text;  // after the time stamp
};

struct ScenarioOptions {
  std::string flash_file;  // empty: none
  std::uint32_t start_ms = 0;
  std::uint64_t seed = 1;
};

inline std::string scenario_temp(const std::string& name) { return korvalt::test::process_temp(name); }

inline std::vector<TimelineLine> run_scenario(const std::string& name, const std::string& text,
                                              const ScenarioOptions& options = {}) {
  const std::string scenario = scenario_temp(name + ".txt");
  const std::string timeline = scenario_temp(name + ".timeline");
  std::ofstream(scenario) << text;
  korvalt::sim::RunOptions run;
  run.scenario_file = scenario;
  run.timeline_file = timeline;
  run.flash_file = options.flash_file;
  run.start_ms = options.start_ms;
  run.seed = options.seed;
  EXPECT_EQ(korvalt::sim::run_simulation(run), 0) << name;

  std::vector<TimelineLine> lines;
  std::ifstream in(timeline);
  for (std::string l; std::getline(in, l);) {
    const auto close = l.find("] ");
    if (l.empty() || l[0] != '[' || close == std::string::npos) continue;
    lines.push_back({std::stod(l.substr(1, close - 1)), l.substr(close + 2)});
  }
  return lines;
}

// The lines that start with `prefix`.
inline std::vector<TimelineLine> lines_starting(const std::vector<TimelineLine>& lines, const std::string& prefix) {
  std::vector<TimelineLine> out;
  for (const auto& l : lines)
    if (l.text.rfind(prefix, 0) == 0) out.push_back(l);
  return out;
}

// The data bytes of the first read response at `position`, as printed
// ("01 03 1E"); empty if there is none.
inline std::string read_data(const std::vector<TimelineLine>& lines, unsigned position) {
  const std::string head = "frame: read sub 0 position " + std::to_string(position) + " result done data ";
  for (const auto& l : lines)
    if (l.text.rfind(head, 0) == 0) return l.text.substr(head.size());
  return {};
}

}  // namespace korvalt_test
