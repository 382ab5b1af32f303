// The timeline of a run: one event per line, each starting with the virtual
// time in brackets (seconds, six decimals).
#pragma once

#include <string>
#include <vector>

#include "board/sim/virtual_device.h"

namespace korvalt::sim {

struct TimelineEvent {
  board::sim::Cycles time;
  std::string text;
};

// "[   2.150125] " for a time.
std::string time_stamp(board::sim::Cycles t);
// Control characters but TAB shown escaped (\r, \n, \xNN).
std::string printable(const std::string& text);

// Collects the device's events (text lines, output pin changes, resets) in
// time order; each call returns only what is new since the last one.
class TimelineCollector {
 public:
  std::vector<TimelineEvent> take(const board::sim::VirtualDevice& device);

 private:
  std::size_t bytes_seen_ = 0;
  std::string partial_line_;
  std::size_t pin_changes_seen_ = 0;
  std::size_t resets_seen_ = 0;
};

}  // namespace korvalt::sim
