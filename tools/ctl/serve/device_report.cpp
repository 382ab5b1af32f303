/*
 * Sorts each device text line into JSON page events, handed out through emit_. A diagnostic sample
 * becomes one event and ends there; any other line goes out raw first, then is tested for what it
 * means. Two findings span lines: detected_ holds an impact's level until its values come, and
 * status_ gathers a block until an empty line closes it. Nothing here locks, so the caller must
 * pass lines one at a time, in order.
 */
#include "tools/ctl/serve/device_report.h"

#include <charconv>
#include <cmath>

#include "tools/ctl/link_state.h"
#include "tools/ctl/recording.h"

namespace korvalt::ctl::serve {

namespace {

using nlohmann::json;

std::optional<double> number(std::string_view text) {
  while (text.starts_with(' ')) text.remove_prefix(1);
  double v = 0;
  // Reads the longest number at the start and ignores the rest, so "3.10 - pk:4.02" gives 3.1.
  // from_chars skips no blanks itself.
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc{} || end == text.data()) return std::nullopt;
  return v;
}

// "tr:3.10 - pk:4.02 - al:3.95"
std::optional<json> event_values(std::string_view text) {
  json out;
  for (const char* key : {"tr:", "pk:", "al:"}) {
    const auto at = text.find(key);
    if (at == std::string_view::npos) return std::nullopt;
    const auto v = number(text.substr(at + 3));
    if (!v) return std::nullopt;
    out[std::string(key, 2)] = *v;
  }
  return out;
}

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

}  // namespace

void DeviceReport::line(std::string_view text, double t) {
  if (const auto v = parse_diagnostic_line(text)) {
    const double m = std::sqrt((*v)[0] * (*v)[0] + (*v)[1] * (*v)[1] + (*v)[2] * (*v)[2]);
    emit_({{"type", "sample"}, {"t", t}, {"x", (*v)[0]}, {"y", (*v)[1]}, {"z", (*v)[2]}, {"m", m}});
    return;
  }
  emit_({{"type", "line"}, {"t", t}, {"text", text}});

  // The banner's line that names the firmware: "<TAB>Hw 1<TAB>Fw 1.0".
  if (is_identity_line(text)) {
    std::string fw;
    for (char c : trimmed(text)) fw += c == '\t' ? ' ' : c;
    firmware_ = fw;
    last_power_on_ = t;
    debug_ = false;  // every start begins with debug off
    // A level left from before the restart would turn a later values line into a false alarm.
    detected_.reset();
    emit_({{"type", "power_on"}, {"t", t}, {"firmware", fw}});
    return;
  }
  if (text == " - Debug ON - " || text == " - Debug OFF - ") {
    debug_ = text == " - Debug ON - ";
    emit_({{"type", "debug"}, {"t", t}, {"on", *debug_}});
    return;
  }
  if (text == "Detectado impacto leve:" || text == "Detectado impacto grave:") {
    detected_ = text == "Detectado impacto leve:" ? "light" : "severe";
    return;
  }
  if (detected_) {
    const auto level = *detected_;
    // Cleared before parsing, so one heading gets one try; a line that doesn't parse falls through
    // to the tests below.
    detected_.reset();
    if (auto values = event_values(text)) {
      (*values)["type"] = "alarm";
      (*values)["level"] = level;
      (*values)["t"] = t;
      emit_(*values);
      return;
    }
  }
  if (text == "Fin alarma impacto leve" || text == "Fin alarma impacto grave") {
    emit_({{"type", "alarm_end"}, {"t", t}, {"level", text == "Fin alarma impacto leve" ? "light" : "severe"}});
    return;
  }
  // The status block: "X:1.00", "Y:0.00", "Z:-0.05", "M:1.00" when the
  // measure is the magnitude, then an empty line.
  if (text.size() >= 2 && text[1] == ':' && std::string_view("XYZM").find(text[0]) != std::string_view::npos) {
    // "Z:-0.05" is stored as z = -0.05; a value that is no number leaves the key as it was.
    if (const auto v = number(text.substr(2))) status_[std::string(1, static_cast<char>(text[0] - 'A' + 'a'))] = *v;
    return;
  }
  if (text.empty() && status_.contains("x") && status_.contains("y") && status_.contains("z")) {
    status_["type"] = "status";
    status_["t"] = t;
    emit_(status_);
  }
  // Cleared even when incomplete, so that two blocks never mix their axes.
  if (text.empty()) status_ = json::object();
}

}  // namespace korvalt::ctl::serve
