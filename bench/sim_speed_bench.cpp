// Host speed of the virtual device: the firmware in normal mode at rest,
// run for a span of virtual time. Reports virtual seconds per wall second
// on one core and the process's peak resident memory, and exits 1 when
// either misses its goal (the median of the repetitions at least 1000
// virtual s per wall s; under 50 MB).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/bench_goals.h"
#include "board/sim/host/virtual_device.h"

namespace {

// The consumer of a long run takes what the device sent and the pin trace
// as it goes, as korvalt-sim does, so that nothing grows with the run.
void BM_DeviceAtRest(benchmark::State& state) {
  const double span = static_cast<double>(state.range(0));
  double virtual_seconds = 0;
  for (auto _ : state) {
    board::sim::VirtualDevice device;
    for (double t = 0; t < span; t += 1.0) {
      device.run_for(1.0);
      benchmark::DoNotOptimize(device.take_received());
      benchmark::DoNotOptimize(device.take_pin_trace());
    }
    virtual_seconds += device.seconds();
  }
  state.counters["virtual_s_per_wall_s"] =
      benchmark::Counter(virtual_seconds, benchmark::Counter::kIsRate);
  state.counters["peak_rss_MB"] = korvalt::bench::peak_memory_mb();
}
BENCHMARK(BM_DeviceAtRest)->Arg(60)->Unit(benchmark::kMillisecond)->UseRealTime();

constexpr double kSpeedGoal = 1000.0;  // virtual seconds per wall second
constexpr double kMemoryGoalMb = 50.0;

// The console report, keeping each run's counters for the goal check.
class GoalReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs) {
      if (run.run_type != Run::RT_Iteration) continue;  // not the aggregates of repetitions
      speeds.push_back(run.counters.at("virtual_s_per_wall_s"));
      memory_mb.push_back(run.counters.at("peak_rss_MB"));
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::vector<double> speeds, memory_mb;
};

}  // namespace

int main(int argc, char** argv) {
  GoalReporter reporter;
  if (!korvalt::bench::run_benchmarks(argc, argv, reporter)) return 2;
  if (reporter.speeds.empty()) {
    std::fprintf(stderr, "sim_speed_bench: no benchmark ran\n");
    return 1;
  }
  // The median of the repetitions: the machine is shared, and one run
  // slowed by another tenant says nothing of the simulator.
  std::vector<double> speeds = reporter.speeds;
  std::sort(speeds.begin(), speeds.end());
  const double median = speeds[speeds.size() / 2];
  double largest = 0;
  for (double m : reporter.memory_mb) largest = m > largest ? m : largest;
  using korvalt::bench::goal;
  const bool speed = goal("at least 1000 virtual s per wall s", median, median >= kSpeedGoal);
  const bool memory = goal("peak resident memory under 50 MB", largest, largest < kMemoryGoalMb);
  return speed && memory ? 0 : 1;
}
