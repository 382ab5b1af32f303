// Host speed of the virtual device: the firmware in normal mode at rest,
// run for a span of virtual time. Reports virtual seconds per wall second
// on one core and the process's peak resident memory.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include "board/sim/virtual_device.h"

namespace {

double peak_memory_mb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;  // ru_maxrss is in KiB on Linux
}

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
  state.counters["peak_rss_MB"] = peak_memory_mb();
}
BENCHMARK(BM_DeviceAtRest)->Arg(60)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
