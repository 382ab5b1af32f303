// The summary at the end of a run's timeline: how long it ran and why it
// stopped, the samples, the alarms, the serial endpoint's bytes (and any it
// had to drop), the speed.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

#include "board/sim/host/timing.h"
#include "tools/sim/serial_endpoint.h"

namespace korvalt::sim {

struct AlarmCounts {
  unsigned latched = 0;
  unsigned ended = 0;
};

struct RunSummary {
  board::sim::Cycles end = 0;
  std::uint64_t passes = 0;
  std::uint64_t samples_produced = 0;
  std::uint64_t samples_read = 0;
  AlarmCounts light;
  AlarmCounts severe;
  std::string stopped_by;  // why the run ended where it did; empty: as asked
  std::string endpoint;    // "pty /dev/pts/3", "stdio"; empty: none
  EndpointCounts serial;
  std::uint64_t unmodelled = 0;  // register accesses no model implements
  double wall_seconds = 0;
};

// The summary lines, each with the run's end time in front.
void print_summary(std::FILE* out, const RunSummary& s);

}  // namespace korvalt::sim
