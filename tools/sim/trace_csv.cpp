/*
 * Streams rows to a CSV file through one stdio handle, which is null once close() has run, so that
 * later calls do nothing.
 */
#include "tools/sim/trace_csv.h"

#include <stdexcept>

namespace korvalt::sim {

TraceCsv::TraceCsv(const std::string& path) : path_(path), file_(std::fopen(path.c_str(), "w")) {
  if (file_ == nullptr) throw std::runtime_error(path + ": cannot write the trace");
  std::fprintf(file_,
               "time_s,x_g,y_g,z_g,measure_g,light_threshold_g,severe_threshold_g,light_alarm,severe_alarm,"
               "pin8_light_alarm,pin9_severe_alarm,pin10_tilt_rocking,pin11_tilt_permanent,pin7_led1,pin6_led2\n");
}

TraceCsv::~TraceCsv() {
  if (file_ != nullptr) std::fclose(file_);
}

void TraceCsv::add(const TraceRow& r) {
  if (file_ == nullptr) return;
  std::fprintf(file_, "%.6f,%.4f,%.4f,%.4f,%.4f,%.4f,%.4f,%d,%d", board::sim::to_seconds(r.time), r.x_g, r.y_g,
               r.z_g, r.measure_g, r.light_threshold_g, r.severe_threshold_g, r.light_alarm, r.severe_alarm);
  // Appends one column per element, so the order of outputs must match the pin columns of the
  // header row.
  for (bool level : r.outputs) std::fprintf(file_, ",%d", level);
  std::fputc('\n', file_);
}

void TraceCsv::close() {
  if (file_ == nullptr) return;
  // Read before fclose() ends the handle; fclose() can still fail while flushing buffered rows, so
  // both results count.
  const bool failed = std::ferror(file_) != 0;
  const bool closed = std::fclose(file_) == 0;
  file_ = nullptr;
  if (failed || !closed) throw std::runtime_error(path_ + ": the trace could not be written whole");
}

}  // namespace korvalt::sim
