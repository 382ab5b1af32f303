// How the link looks from this end, for the page's device panel: silent,
// resetting, garbled, refusing or answering. Fed with everything the link
// sees on one opening of the port; asked for its verdict when the page
// shows it.
#pragma once

#include <chrono>
#include <deque>
#include <optional>
#include <string_view>

#include "tools/protocol/link_splitter.h"

namespace korvalt::ctl::serve {

using Clock = std::chrono::steady_clock;

class LinkState {
 public:
  void seen(const protocol::LinkEvent& event, Clock::time_point at);
  void power_on(Clock::time_point at);
  // A request the link gave up on (no response after every try).
  void unanswered(Clock::time_point at);
  std::string_view verdict(Clock::time_point now) const;

 private:
  std::optional<Clock::time_point> last_garbage_, last_response_, last_unanswered_, last_text_;
  bool last_refused_ = false;
  std::deque<Clock::time_point> power_ons_;
};

}  // namespace korvalt::ctl::serve
