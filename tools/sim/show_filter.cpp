/*
 * Turns the --show list into a bit set indexed by TimelineKind, which shows() then tests for each
 * timeline event; one name table serves both the lookup and the error text.
 */
#include "tools/sim/show_filter.h"

#include <sstream>
#include <stdexcept>
#include <utility>

namespace korvalt::sim {

namespace {
// A kind without an entry here cannot be named in --show: parse() refuses it as unknown.
constexpr std::pair<const char*, TimelineKind> kKinds[] = {
    {"serial", TimelineKind::Serial}, {"frames", TimelineKind::Frames}, {"config", TimelineKind::Config},
    {"pins", TimelineKind::Pins},     {"led", TimelineKind::Led},       {"alarms", TimelineKind::Alarms},
    {"resets", TimelineKind::Resets}, {"scenario", TimelineKind::Scenario}, {"flash", TimelineKind::Flash},
};
}  // namespace

ShowFilter ShowFilter::parse(const std::string& kinds) {
  ShowFilter filter;
  // Flash operations are many (some twenty a commit) and for those who look
  // for them: shown only when named.
  filter.shown_.reset(static_cast<std::size_t>(TimelineKind::Flash));
  if (kinds.empty()) return filter;
  // Naming a kind replaces the default set: "led,flash" shows those two alone.
  filter.shown_.reset();
  std::istringstream in(kinds);
  // Names must match exactly, spaces included: "led, pins" fails on " pins". An empty name, as in
  // "led,,pins", is refused too, but a trailing comma yields no further name.
  for (std::string name; std::getline(in, name, ',');) {
    bool known = false;
    for (const auto& [n, kind] : kKinds)
      if (name == n) {
        filter.shown_.set(static_cast<std::size_t>(kind));
        known = true;
      }
    if (!known) {
      std::string all;
      for (const auto& k : kKinds) all += (all.empty() ? "" : ", ") + std::string(k.first);
      throw std::invalid_argument("--show: unknown kind '" + name + "' (the kinds: " + all + ")");
    }
  }
  return filter;
}

}  // namespace korvalt::sim
