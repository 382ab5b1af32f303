// --show KINDS: the timeline kinds a person wants to read, by name:
// serial, frames, config, pins, led, alarms, resets, scenario, flash (the
// last only when named).
#pragma once

#include <bitset>
#include <string>

#include "tools/sim/timeline.h"

namespace korvalt::sim {

class ShowFilter {
 public:
  // Everything.
  ShowFilter() { shown_.set(); }
  // A comma-separated list of kind names; empty: every kind but flash. Throws
  // std::invalid_argument naming an unknown kind and the known ones.
  static ShowFilter parse(const std::string& kinds);
  bool shows(TimelineKind kind) const { return shown_.test(static_cast<std::size_t>(kind)); }

 private:
  std::bitset<static_cast<std::size_t>(TimelineKind::Flash) + 1> shown_;
};

}  // namespace korvalt::sim
