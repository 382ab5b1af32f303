/*
 * Works out when a scenario without an end event stops. The constructor notes the last event and
 * the last request, response() records the answer while the run goes on, and end() and reason()
 * derive the stop time and its explanation from them. The value of end() can drop once an answer
 * arrives, so it has to be asked again during the run.
 */
#include "tools/sim/run_end.h"

#include <algorithm>
#include <cstdio>

namespace korvalt::sim {

using board::sim::Cycles;
using board::sim::from_seconds;

namespace {
bool expects_response(EventKind k) { return k == EventKind::Read || k == EventKind::Write || k == EventKind::Mode; }
}  // namespace

OpenEnd::OpenEnd(const Scenario& scenario) : last_event_(scenario.events.back().time) {
  for (const auto& e : scenario.events)
    if (expects_response(e.kind)) request_ = e.time;
}

void OpenEnd::response(Cycles t) {
  // Responses before the last request are passed over, and later ones don't move the first.
  if (request_ && t >= *request_ && !answer_) answer_ = t;
}

Cycles OpenEnd::end() const {
  const Cycles limit = last_event_ + from_seconds(kRunOnLimitSeconds);
  if (request_ && !answer_) return limit;
  // With the last event at 20 s, an answer at 22 s gives 25.5 s; one at 28 s is held to the limit,
  // 30 s.
  return std::min(limit, std::max(last_event_, answer_.value_or(0)) + from_seconds(kRunOnSeconds));
}

std::string OpenEnd::reason() const {
  char buf[200];
  if (request_ && !answer_) {
    std::snprintf(buf, sizeof buf,
                  "the scenario has no 'end': ran on %.1f s after its last event; the last request got no response",
                  kRunOnLimitSeconds);
  } else if (answer_ && *answer_ > last_event_) {
    std::snprintf(buf, sizeof buf,
                  "the scenario has no 'end': ran on %.1f s after the response to its last request (at %.6f s)",
                  kRunOnSeconds, board::sim::to_seconds(*answer_));
  } else {
    std::snprintf(buf, sizeof buf, "the scenario has no 'end': ran on %.1f s after its last event", kRunOnSeconds);
  }
  return buf;
}

}  // namespace korvalt::sim
