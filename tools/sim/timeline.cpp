#include "tools/sim/timeline.h"

#include <algorithm>
#include <cstdio>

namespace korvalt::sim {

using board::sim::Cycles;

namespace {
// The six outputs and LED pins; other pins are not part of the timeline.
bool is_output_pin(unsigned pin) { return pin >= 6 && pin <= 11; }

std::string drive_name(board::sim::Drive d) {
  switch (d) {
    case board::sim::Drive::Low: return "LOW";
    case board::sim::Drive::High: return "HIGH";
    case board::sim::Drive::None: return "not driven";
  }
  return "?";
}
}  // namespace

std::string time_stamp(Cycles t) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "[%11.6f] ", board::sim::to_seconds(t));
  return buf;
}

std::string printable(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    if (c == '\t' || (c >= 0x20 && c < 0x7F)) {
      out.push_back(static_cast<char>(c));
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\n') {
      out += "\\n";
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02X", c);
      out += buf;
    }
  }
  return out;
}

std::vector<TimelineEvent> TimelineCollector::take(const board::sim::VirtualDevice& device) {
  std::vector<TimelineEvent> events;

  const auto& bytes = device.received();
  for (; bytes_seen_ < bytes.size(); ++bytes_seen_) {
    const auto& b = bytes[bytes_seen_];
    if (b.byte == '\n') {
      if (!partial_line_.empty() && partial_line_.back() == '\r') partial_line_.pop_back();
      events.push_back({b.time, "serial: " + printable(partial_line_)});
      partial_line_.clear();
    } else {
      partial_line_.push_back(static_cast<char>(b.byte));
    }
  }

  const auto& pins = device.pin_trace();
  for (; pin_changes_seen_ < pins.size(); ++pin_changes_seen_) {
    const auto& c = pins[pin_changes_seen_];
    if (is_output_pin(c.pin)) events.push_back({c.time, "pin " + std::to_string(c.pin) + " " + drive_name(c.drive)});
  }

  const auto& resets = device.resets();
  for (; resets_seen_ < resets.size(); ++resets_seen_) {
    const auto& r = resets[resets_seen_];
    events.push_back(
        {r.time, std::string("reset: ") + (r.cause == board::sim::ResetCause::PowerOn ? "power-on" : "watchdog")});
  }

  std::stable_sort(events.begin(), events.end(),
                   [](const TimelineEvent& a, const TimelineEvent& b) { return a.time < b.time; });
  return events;
}

}  // namespace korvalt::sim
