/*
 * Turns the device's diagnostic lines into numbers and keeps samples as CSV rows that can be read
 * back. The writer and the reader share one header constant, so a changed column order must be
 * made in the header, the row format and the scan together. Every failed write goes through one
 * check that throws with the file's path.
 */
#include "tools/ctl/recording.h"

#include <charconv>
#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <string>

namespace korvalt::ctl {

namespace {
constexpr std::string_view kDiagnosticStart = "Impacto;";
constexpr const char* kCsvHeader = "time_s,x_g,y_g,z_g,magnitude_g";
}

std::optional<std::array<double, 3>> parse_diagnostic_line(std::string_view line) {
  if (!line.starts_with(kDiagnosticStart)) return std::nullopt;
  line.remove_prefix(kDiagnosticStart.size());
  std::array<double, 3> v{};
  // Each field must end in a semicolon and hold nothing but a number: "1.00;" passes, while ";"
  // and "1.0x;" refuse the whole line.
  for (double& value : v) {
    const auto end = line.find(';');
    if (end == std::string_view::npos || end == 0) return std::nullopt;
    const auto [p, ec] = std::from_chars(line.data(), line.data() + end, value);
    if (ec != std::errc{} || p != line.data() + end) return std::nullopt;
    line.remove_prefix(end + 1);
  }
  // Anything left after the third semicolon, such as a fourth field, means that this is another
  // kind of line.
  if (!line.empty()) return std::nullopt;
  return v;
}

std::vector<RecordedSample> read_record_csv(const std::filesystem::path& path) {
  std::ifstream in(path);
  if (!in) throw std::runtime_error(path.string() + ": cannot read the record");
  std::string line;
  if (!std::getline(in, line) || line != kCsvHeader) throw std::runtime_error(path.string() + ": not a record (no header)");
  std::vector<RecordedSample> out;
  for (int n = 2; std::getline(in, line); ++n) {
    RecordedSample s{};
    // Read only to prove that the row has its fifth column; RecordedSample computes the magnitude
    // from the axes.
    double magnitude = 0;
    if (std::sscanf(line.c_str(), "%lf,%lf,%lf,%lf,%lf", &s.time_s, &s.x_g, &s.y_g, &s.z_g, &magnitude) != 5)
      throw std::runtime_error(path.string() + ":" + std::to_string(n) + ": not a sample row");
    out.push_back(s);
  }
  return out;
}

CsvRecorder::CsvRecorder(const std::filesystem::path& path) : path_(path), file_(std::fopen(path.c_str(), "w")) {
  if (file_ == nullptr) throw std::runtime_error(path.string() + ": cannot write the record");
  check(std::fprintf(file_, "%s\n", kCsvHeader) > 0 && std::fflush(file_) == 0);
}

CsvRecorder::~CsvRecorder() {
  if (file_ != nullptr) std::fclose(file_);
}

void CsvRecorder::add(const RecordedSample& s) {
  check(std::fprintf(file_, "%.3f,%.2f,%.2f,%.2f,%.3f\n", s.time_s, s.x_g, s.y_g, s.z_g, s.magnitude_g()) > 0 &&
        std::fflush(file_) == 0);
}

void CsvRecorder::close() {
  std::FILE* f = file_;
  // Cleared before closing, so that the destructor does not close the file a second time, even
  // when check throws below.
  file_ = nullptr;
  check(std::fclose(f) == 0);
}

void CsvRecorder::check(bool ok) {
  if (!ok) throw std::runtime_error(path_.string() + ": cannot write the record");
}

}  // namespace korvalt::ctl
