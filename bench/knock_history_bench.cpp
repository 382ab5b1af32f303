// A long soak with a knock every 5 minutes: a sample's cost must not grow
// with the knocks already past.
//
// BM_SampleAfterKnocks/N: one sample of the signal just after the N-th
// knock of the schedule (N = 864 is three days). BM_SoakSpeed: the device
// at rest with a knock every 5 s for an hour, speed over the first and the
// last 10 virtual minutes side by side, in CPU time (less moved by the
// machine's other work than wall time). Exits 1 when a sample after 86400
// knocks costs more than 10 times one after a single knock (walking every
// past knock made it thousands of times), or the last 10 minutes run at
// less than 0.6 times the speed of the first.
#include <benchmark/benchmark.h>

#include <time.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "board/sim/parts/signal_knocks.h"
#include "bench/bench_goals.h"
#include "board/sim/host/virtual_device.h"

namespace {

using board::sim::Cycles;
using board::sim::from_seconds;

std::vector<board::sim::Knock> every(double period_s, std::size_t n) {
  std::vector<board::sim::Knock> knocks;
  for (std::size_t i = 0; i < n; ++i)
    knocks.push_back({from_seconds(period_s * static_cast<double>(i + 1)), from_seconds(0.15),
                      board::sim::Axis::Z, 3.5, board::sim::KnockShape::HalfSine});
  return knocks;
}

void BM_SampleAfterKnocks(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  const board::sim::KnockSource source(std::make_unique<board::sim::RestSource>(), every(300.0, n));
  const Cycles t = from_seconds(300.0 * static_cast<double>(n) + 0.05);  // inside the last knock
  for (auto _ : state) benchmark::DoNotOptimize(source.at(t));
}
BENCHMARK(BM_SampleAfterKnocks)->Arg(1)->Arg(864)->Arg(86'400);

double cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

void BM_SoakSpeed(benchmark::State& state) {
  constexpr double kHour = 3600.0;
  constexpr double kWindow = 600.0;
  double first = 0, last = 0;
  for (auto _ : state) {
    board::sim::VirtualDevice device;
    device.accelerometer().set_source(
        std::make_unique<board::sim::KnockSource>(std::make_unique<board::sim::RestSource>(), every(5.0, 720)));
    auto timed_window = [&] {
      const double start = cpu_seconds();
      for (double s = 0; s < kWindow; s += 1.0) {
        device.run_for(1.0);
        benchmark::DoNotOptimize(device.take_received());
        benchmark::DoNotOptimize(device.take_pin_trace());
      }
      return kWindow / (cpu_seconds() - start);
    };
    first = timed_window();
    for (double s = kWindow; s < kHour - kWindow; s += 1.0) {
      device.run_for(1.0);
      benchmark::DoNotOptimize(device.take_received());
      benchmark::DoNotOptimize(device.take_pin_trace());
    }
    last = timed_window();
  }
  state.counters["first_10min_speed_x"] = first;
  state.counters["last_10min_speed_x"] = last;
  state.counters["last_over_first"] = last / first;
}
BENCHMARK(BM_SoakSpeed)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

constexpr double kGrowthLimit = 10.0;
constexpr double kSlowdownLimit = 0.6;

// The console report, keeping what the goals need.
class GoalReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs) {
      if (run.run_type != Run::RT_Iteration) continue;
      const std::string name = run.benchmark_name();
      if (name.rfind("BM_SampleAfterKnocks/", 0) == 0) sample_ns[name] = run.GetAdjustedRealTime();
      if (run.counters.count("last_over_first") != 0) soak_ratio = run.counters.at("last_over_first");
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> sample_ns;
  double soak_ratio = -1;
};

}  // namespace

int main(int argc, char** argv) {
  GoalReporter reporter;
  if (!korvalt::bench::run_benchmarks(argc, argv, reporter)) return 2;
  const auto one = reporter.sample_ns.find("BM_SampleAfterKnocks/1");
  const auto many = reporter.sample_ns.find("BM_SampleAfterKnocks/86400");
  if (one == reporter.sample_ns.end() || many == reporter.sample_ns.end() || reporter.soak_ratio < 0) {
    std::fprintf(stderr, "knock_history_bench: not every benchmark ran\n");
    return 1;
  }
  const double growth = many->second / one->second;
  using korvalt::bench::goal;
  const bool flat = goal("a sample after 86400 knocks costs at most 10 times one after 1", growth,
                         growth <= kGrowthLimit);
  const bool steady = goal("the soak's last 10 minutes at least 0.6 times as fast as its first", reporter.soak_ratio,
                           reporter.soak_ratio >= kSlowdownLimit);
  return flat && steady ? 0 : 1;
}
