// Where a run without a fixed end stops. A scenario without "end" runs on
// after its last event until the line has had its say: 3.5 s after the last
// request or, if later, the response to it, and never more than 10 s after
// the last event (a request nobody answers). A run fed from standard input
// stops 3.5 s after the input ends.
#pragma once

#include <optional>
#include <string>

#include "board/sim/host/timing.h"
#include "tools/sim/scenario.h"

namespace korvalt::sim {

inline constexpr double kRunOnSeconds = 3.5;
inline constexpr double kRunOnLimitSeconds = 10.0;

class OpenEnd {
 public:
  // For a scenario without "end"; `events` is not empty.
  explicit OpenEnd(const Scenario& scenario);

  // A response frame seen at this time.
  void response(board::sim::Cycles t);
  board::sim::Cycles end() const;
  // For the summary: why the run stopped where it did.
  std::string reason() const;

 private:
  board::sim::Cycles last_event_;
  std::optional<board::sim::Cycles> request_;  // the last request expecting a response
  std::optional<board::sim::Cycles> answer_;
};

}  // namespace korvalt::sim
