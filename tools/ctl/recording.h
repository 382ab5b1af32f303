// The diagnostic stream as a record: every "Impacto;x;y;z;" line the device
// prints in diagnostic mode, in g, with the host time it arrived.
#pragma once

#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

namespace korvalt::ctl {

struct RecordedSample {
  double time_s;  // host time since the record began
  double x_g, y_g, z_g;
  double magnitude_g() const { return std::sqrt(x_g * x_g + y_g * y_g + z_g * z_g); }
};

struct Recording {
  std::vector<RecordedSample> samples;
  double light_threshold_g = 0;   // as the device held them during the record
  double severe_threshold_g = 0;
};

// The three values of a diagnostic line ("Impacto;1.00;0.00;-0.05;"), or
// nothing for any other line.
std::optional<std::array<double, 3>> parse_diagnostic_line(std::string_view line);

// The record's CSV, time_s,x_g,y_g,z_g,magnitude_g, one sample a row,
// written as the samples come: each row reaches the file at once, so that a
// record cut short (the port gone, the program killed) keeps what it had.
class CsvRecorder {
 public:
  // Creates the file with its header. Throws std::runtime_error.
  explicit CsvRecorder(const std::filesystem::path& path);
  ~CsvRecorder();
  CsvRecorder(const CsvRecorder&) = delete;
  CsvRecorder& operator=(const CsvRecorder&) = delete;
  void add(const RecordedSample& sample);  // throws std::runtime_error
  void close();                            // throws std::runtime_error

 private:
  void check(bool ok);
  std::filesystem::path path_;
  std::FILE* file_ = nullptr;
};

// The samples of a record's CSV as CsvRecorder writes it. Throws
// std::runtime_error naming the file and the line.
std::vector<RecordedSample> read_record_csv(const std::filesystem::path& path);

// Draws the three axes and the magnitude against time with both thresholds,
// into a .png or .svg. Throws std::runtime_error.
void plot_recording(const Recording& recording, const std::filesystem::path& path);
// Throws std::runtime_error when the plot could not be drawn, before any work.
void check_plot_possible(const std::filesystem::path& path);

}  // namespace korvalt::ctl
