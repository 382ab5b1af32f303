// What the host benchmarks share to check their own goals: the run of the
// registered benchmarks into a reporter that keeps their results, and the
// verdict line each goal prints ("goal: WHAT: met (VALUE)").
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>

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

inline bool goal(const char* what, double value, bool met) {
  std::printf("goal: %s: %s (%.2f)\n", what, met ? "met" : "NOT MET", value);
  return met;
}

}  // namespace korvalt::bench
