// korvalt-sim as people run it: the whole run of the tool (its slicing, the
// timeline written as it goes, a serial endpoint or none) on the device at
// rest, under a knock a second, in diagnostic mode (a sample line every
// 1.25 ms on the line) and with a read request every 100 ms. Reports
// virtual seconds per CPU second of each, diagnostic mode's cost against
// rest and the process's peak resident memory, and exits 1 when the memory
// misses its goal (under 50 MB). The floor of 3000 virtual s per CPU s at
// rest is held as an instruction count (bench/sim_instructions.py): a CPU
// time on a shared machine is too noisy to fail on. The timeline goes to
// /dev/null; the pseudo-terminal runs fast, with nobody on it, so its
// bytes are dropped as a line with nothing on it drops them.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "bench/bench_goals.h"
#include "tools/sim/sim_run.h"

namespace {

namespace fs = std::filesystem;
using korvalt::sim::Pacing;
using korvalt::sim::RunOptions;
using korvalt::sim::SerialMode;

constexpr double kSpan = 60.0;  // virtual seconds a run
constexpr double kMemoryGoalMb = 50.0;

struct Load {
  const char* name;
  std::string scenario;
};

std::string every(double step, const std::string& event) {
  std::string text;
  for (double t = 1.0; t < kSpan; t += step) {
    char at[32];
    std::snprintf(at, sizeof at, "%.2f ", t);
    text += at + event + "\n";
  }
  return text;
}

const std::vector<Load>& loads() {
  static const std::vector<Load> all = {
      {"rest", "0.1 rest z\n"},
      {"knocks", "0.1 rest z\n" + every(1.0, "knock z 3.5 150")},
      {"diagnostic", "0.1 rest z\n0.5 mode select diagnostic\n"},
      {"requests", "0.1 rest z\n" + every(0.1, "read 0 21")},
  };
  return all;
}

fs::path scenario_file(const Load& load) {
  const fs::path path = fs::temp_directory_path() / ("korvalt_sim_run_bench_" + std::to_string(::getpid()) + "_" +
                                                     load.name + ".txt");
  std::ofstream(path) << load.scenario;
  return path;
}

void BM_KorvaltSim(benchmark::State& state, const Load& load, SerialMode serial) {
  const fs::path scenario = scenario_file(load);
  RunOptions options;
  options.scenario_file = scenario.string();
  options.until = kSpan;
  options.serial = serial;
  options.pacing = Pacing::Fast;
  options.timeline_file = "/dev/null";
  double virtual_seconds = 0;
  for (auto _ : state) {
    if (korvalt::sim::run_simulation(options) != 0) {
      state.SkipWithError("korvalt-sim run failed");
      break;
    }
    virtual_seconds += kSpan;
  }
  fs::remove(scenario);
  // CPU time: the tool is one thread, and a shared machine's waits are not its cost.
  state.counters["virtual_s_per_cpu_s"] = benchmark::Counter(virtual_seconds, benchmark::Counter::kIsRate);
  state.counters["peak_rss_MB"] = korvalt::bench::peak_memory_mb();
}

void register_all() {
  for (const auto& load : loads()) {
    for (const auto serial : {SerialMode::None, SerialMode::Pty}) {
      const std::string name =
          std::string("korvalt_sim/") + load.name + (serial == SerialMode::Pty ? "/pty" : "/no_endpoint");
      benchmark::RegisterBenchmark(name.c_str(), BM_KorvaltSim, load, serial)->Unit(benchmark::kMillisecond);
    }
  }
}

// The console report, keeping each run's speed by name for the summary.
class SpeedReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs)
      if (run.run_type == Run::RT_Iteration && !run.error_occurred) {
        speed[run.benchmark_name()] = run.counters.at("virtual_s_per_cpu_s");
        memory_mb = std::max(memory_mb, static_cast<double>(run.counters.at("peak_rss_MB")));
      }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> speed;
  double memory_mb = 0;
};

}  // namespace

int main(int argc, char** argv) {
  register_all();
  SpeedReporter reporter;
  if (!korvalt::bench::run_benchmarks(argc, argv, reporter)) return 2;
  const auto& speed = reporter.speed;
  if (speed.empty()) {
    std::fprintf(stderr, "sim_run_bench: no benchmark ran\n");
    return 1;
  }
  // A filter may leave either out (bench/host_figures.py runs the rest loads).
  const auto rest = speed.find("korvalt_sim/rest/no_endpoint");
  const auto diagnostic = speed.find("korvalt_sim/diagnostic/no_endpoint");
  if (rest != speed.end())
    std::printf("korvalt-sim at rest: %.0f virtual s per CPU s (floor 3000, held by bench/sim_instructions.py)\n",
                rest->second);
  if (rest != speed.end() && diagnostic != speed.end())
    std::printf("diagnostic mode costs %.2fx rest\n", rest->second / diagnostic->second);
  const double memory = reporter.memory_mb;
  return korvalt::bench::goal("peak resident memory under 50 MB", memory, memory < kMemoryGoalMb) ? 0 : 1;
}
