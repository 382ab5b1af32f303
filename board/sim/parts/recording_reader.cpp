/*
 * Parses text files of acceleration samples into a Recording in g, ready to replay. The
 * format-picking reader only peeks at the first non-blank line, then hands the path to one of the
 * two format readers, which opens the file afresh and so sees that line again. Each of those pulls
 * lines through a LineReader, cuts them into trimmed views and converts the fields strictly. A bad
 * line or a file without samples ends in a RecordingError, so a caller gets a complete recording
 * or none.
 */
#include "board/sim/parts/recording_reader.h"

#include <charconv>
#include <cmath>
#include <fstream>
#include <optional>
#include <string_view>
#include <vector>

namespace board::sim {

namespace {

// The result is a view into the caller's text, so it holds only until that line buffer is read
// into again. A '\r' is dropped at the back because getline leaves it there from a CR LF line end.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// n separators give n + 1 fields, so the result is never empty and fields[0] exists; "1,,2" gives
// three fields, the middle one empty.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  for (;;) {
    const auto at = s.find(sep);
    out.push_back(trim(s.substr(0, at)));
    if (at == std::string_view::npos) return out;
    s.remove_prefix(at + 1);
  }
}

std::optional<double> number(std::string_view s) {
  // from_chars takes a leading minus but not a plus.
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  double v = 0.0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // Comparing end refuses trailing text such as "1.5g"; from_chars also parses "inf" and "nan",
  // which isfinite refuses.
  if (ec != std::errc{} || end != s.data() + s.size() || s.empty() || !std::isfinite(v)) return std::nullopt;
  return v;
}

std::optional<long> integer(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  long v = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc{} || end != s.data() + s.size() || s.empty()) return std::nullopt;
  return v;
}

class LineReader {
 public:
  explicit LineReader(const std::filesystem::path& file) : name_(file.string()), in_(file) {
    if (!in_) throw RecordingError(name_ + ": cannot open the recording");
  }
  bool next(std::string& line) {
    if (!std::getline(in_, line)) return false;
    // Blank and comment lines count too, so fail() names the line last read, numbered from 1.
    ++number_;
    return true;
  }
  [[noreturn]] void fail(const std::string& what) const {
    throw RecordingError(name_ + ":" + std::to_string(number_) + ": " + what);
  }
  const std::string& name() const { return name_; }

 private:
  std::string name_;
  std::ifstream in_;
  unsigned number_ = 0;
};

}  // namespace

Recording read_csv_recording(const std::filesystem::path& file) {
  LineReader lines(file);
  Recording rec;
  rec.name = lines.name();
  double scale = 1.0;  // to g
  std::string line;
  while (lines.next(line)) {
    // '#' to the end of the line is a comment, as in scenario files.
    const auto text = trim(std::string_view(line).substr(0, line.find('#')));
    if (text.empty()) continue;
    const auto fields = split(text, ',');
    if (fields[0] == "rate_hz" || fields[0] == "units") {
      // Samples are scaled as they are read, so a later change of units would leave two scales in
      // one recording.
      if (!rec.samples_g.empty()) lines.fail(std::string(fields[0]) + " must come before the first sample");
      if (fields.size() != 2) lines.fail("expected '" + std::string(fields[0]) + ",<value>'");
      if (fields[0] == "rate_hz") {
        const auto rate = number(fields[1]);
        if (!rate || *rate <= 0.0) lines.fail("rate_hz must be a positive number, got '" + std::string(fields[1]) + "'");
        rec.rate_hz = *rate;
      } else if (fields[1] == "g") {
        scale = 1.0;
      } else if (fields[1] == "counts") {
        scale = 1.0 / kCountsPerG;
      } else {
        lines.fail("units must be g or counts, got '" + std::string(fields[1]) + "'");
      }
      continue;
    }
    if (fields.size() == 3 && fields[0] == "x" && fields[1] == "y" && fields[2] == "z" && rec.samples_g.empty())
      continue;
    if (fields.size() != 3) lines.fail("expected three numbers x,y,z, got " + std::to_string(fields.size()) + " fields");
    Vec3 v;
    double* out[] = {&v.x, &v.y, &v.z};
    for (int i = 0; i < 3; ++i) {
      const auto n = number(fields[i]);
      if (!n) lines.fail("not a number: '" + std::string(fields[i]) + "'");
      *out[i] = *n * scale;
    }
    // The rate stays at its default of 0 until a rate_hz line sets it.
    if (rec.rate_hz <= 0.0) lines.fail("a rate_hz line must come before the first sample");
    rec.samples_g.push_back(v);
  }
  if (rec.rate_hz <= 0.0) throw RecordingError(rec.name + ": no rate_hz line");
  if (rec.samples_g.empty()) throw RecordingError(rec.name + ": no samples");
  return rec;
}

Recording read_sisfall_recording(const std::filesystem::path& file) {
  LineReader lines(file);
  Recording rec;
  rec.name = lines.name();
  rec.rate_hz = kSisFallRateHz;
  std::string line;
  while (lines.next(line)) {
    auto text = trim(line);
    if (text.empty()) continue;
    if (text.back() != ';') lines.fail("a SisFall line ends with ';'");
    // Left in place, the ';' would stick to the last field, and integer() would refuse it in a
    // three-column line.
    text.remove_suffix(1);
    const auto fields = split(text, ',');
    if (fields.size() < 3) lines.fail("expected at least three comma-separated counts");
    Vec3 v;
    double* out[] = {&v.x, &v.y, &v.z};
    for (int i = 0; i < 3; ++i) {
      // Columns past the third are not parsed; a count of -128 becomes -0.5 g.
      const auto n = integer(fields[i]);
      if (!n) lines.fail("not an integer count: '" + std::string(fields[i]) + "'");
      *out[i] = static_cast<double>(*n) / kCountsPerG;
    }
    rec.samples_g.push_back(v);
  }
  if (rec.samples_g.empty()) throw RecordingError(rec.name + ": no samples");
  return rec;
}

Recording read_recording(const std::filesystem::path& file) {
  LineReader lines(file);
  std::string line;
  while (lines.next(line)) {
    const auto text = trim(line);
    if (text.empty()) continue;
    return text.back() == ';' ? read_sisfall_recording(file) : read_csv_recording(file);
  }
  throw RecordingError(lines.name() + ": no samples");
}

}  // namespace board::sim
