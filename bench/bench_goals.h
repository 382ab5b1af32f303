// What the host benchmarks share to check their own goals: the run of the
// registered benchmarks into a reporter that keeps their results, the
// process's peak memory, and the verdict line each goal prints ("goal:
// WHAT: met (VALUE)").
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <string>

namespace korvalt::bench {

// Runs every registered benchmark into `reporter`; false on an argument
// Google Benchmark does not know.
inline bool run_benchmarks(int& argc, char** argv, benchmark::BenchmarkReporter& reporter) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return false;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return true;
}

// The peak resident memory of this process's own address space: VmHWM of
// /proc/self/status starts afresh at exec, while getrusage's ru_maxrss keeps
// the peak of the process that started it (a shell's, a Python parent's).
inline double peak_memory_mb() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;  // in kB
  }
  return 0;  // no /proc: the goal check then reports 0
}

inline bool goal(const char* what, double value, bool met) {
  std::printf("goal: %s: %s (%.2f)\n", what, met ? "met" : "NOT MET", value);
  return met;
}

}  // namespace korvalt::bench
