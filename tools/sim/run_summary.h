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

// How closely a run paced to wall time kept its serial endpoint to the
// device's time, in wall milliseconds: when the device's bytes were handed
// to the client against the time the pacing gives them (negative: before
// it, as the device runs ahead of the wall clock), and how long after they
// came the client's bytes went on the device's line. Empty where no byte
// went that way.
struct PacingLag {
  static constexpr double kLateMs = 1.0;  // a byte later than this is late for a client
  std::optional<double> to_client_earliest_ms;
  std::optional<double> to_client_latest_ms;
  std::uint64_t writes = 0;       // hand-overs to the client
  std::uint64_t late_writes = 0;  // of them, those whose first byte was later than kLateMs
  std::optional<double> from_client_latest_ms;

  // `ms` after its time, the first and so the latest byte of a write.
  void handed_over(double ms) {
    if (!to_client_earliest_ms || ms < *to_client_earliest_ms) to_client_earliest_ms = ms;
    keep_latest(to_client_latest_ms, ms);
    ++writes;
    if (ms > kLateMs) ++late_writes;
  }
  void put_on_line(double ms) { keep_latest(from_client_latest_ms, ms); }

 private:
  static void keep_latest(std::optional<double>& latest, double ms) {
    if (!latest || ms > *latest) latest = ms;
  }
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
  std::optional<PacingLag> pacing;  // paced to wall time with an endpoint
};

// The summary lines, each with the run's end time in front.
void print_summary(std::FILE* out, const RunSummary& s);

}  // namespace korvalt::sim
