// A long soak with a knock every 5 minutes: a sample's cost must not grow
// with the knocks already past.
//
// BM_SampleAfterKnocks/N: one sample of the signal just after the N-th
// knock of the schedule (N = 864 is three days). BM_SoakSpeed: the device
// at rest with a knock every 5 s for an hour, speed over the first and the
// last 5 virtual minutes side by side.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <vector>

#include "board/sim/signal_knocks.h"
#include "board/sim/virtual_device.h"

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

void BM_SoakSpeed(benchmark::State& state) {
  constexpr double kHour = 3600.0;
  constexpr double kWindow = 300.0;
  double first = 0, last = 0;
  for (auto _ : state) {
    board::sim::VirtualDevice device;
    device.accelerometer().set_source(
        std::make_unique<board::sim::KnockSource>(std::make_unique<board::sim::RestSource>(), every(5.0, 720)));
    auto timed_window = [&] {
      const auto start = std::chrono::steady_clock::now();
      for (double s = 0; s < kWindow; s += 1.0) {
        device.run_for(1.0);
        benchmark::DoNotOptimize(device.take_received());
        benchmark::DoNotOptimize(device.take_pin_trace());
      }
      return kWindow / std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
    first = timed_window();
    for (double s = kWindow; s < kHour - kWindow; s += 1.0) {
      device.run_for(1.0);
      benchmark::DoNotOptimize(device.take_received());
      benchmark::DoNotOptimize(device.take_pin_trace());
    }
    last = timed_window();
  }
  state.counters["first_5min_speed_x"] = first;
  state.counters["last_5min_speed_x"] = last;
  state.counters["last_over_first"] = last / first;
}
BENCHMARK(BM_SoakSpeed)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
