// --trace FILE.csv: one line per processed sample, written as the run goes,
// with a header line naming the columns:
// time_s, x_g, y_g, z_g (the averaged sample), measure_g,
// light_threshold_g, severe_threshold_g, light_alarm, severe_alarm (0 or 1),
// and the levels of pins 8, 9, 10, 11, 7, 6 (0 or 1).
#pragma once

#include <cstdio>
#include <string>

#include "tools/sim/sample_trace.h"

namespace korvalt::sim {

class TraceCsv {
 public:
  // Throws std::runtime_error if the file cannot be written.
  explicit TraceCsv(const std::string& path);
  ~TraceCsv();
  TraceCsv(const TraceCsv&) = delete;
  TraceCsv& operator=(const TraceCsv&) = delete;

  void add(const TraceRow& row);
  // Throws std::runtime_error if the file could not be written whole.
  void close();

 private:
  std::string path_;
  std::FILE* file_ = nullptr;
};

}  // namespace korvalt::sim
