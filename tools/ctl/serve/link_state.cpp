/*
 * Remembers when each kind of link event last happened and turns those times into one word only
 * when asked, so no timer runs here. The order of the tests in verdict() is the order of
 * precedence: a reset loop hides garbage, and recent garbage hides a missing answer.
 */
#include "tools/ctl/serve/link_state.h"

namespace korvalt::ctl::serve {

namespace {
// What still counts as "now" for the verdict.
constexpr auto kRecent = std::chrono::seconds(5);
// Two starts this close together are a device that keeps resetting.
constexpr auto kResetWindow = std::chrono::seconds(10);

bool recent(const std::optional<Clock::time_point>& t, Clock::time_point now) { return t && now - *t < kRecent; }
}  // namespace

void LinkState::seen(const protocol::LinkEvent& event, Clock::time_point at) {
  if (std::holds_alternative<protocol::Garbage>(event)) last_garbage_ = at;
  if (const auto* r = std::get_if<protocol::Response>(&event)) {
    last_response_ = at;
    last_refused_ = !r->done();
  }
  if (std::holds_alternative<protocol::TextLine>(event)) last_text_ = at;
}

void LinkState::power_on(Clock::time_point at) {
  power_ons_.push_back(at);
  while (power_ons_.size() > 2) power_ons_.pop_front();
}

void LinkState::unanswered(Clock::time_point at) { last_unanswered_ = at; }

std::string_view LinkState::verdict(Clock::time_point now) const {
  const bool answered_since_start = last_response_ && !power_ons_.empty() && *last_response_ > power_ons_.back();
  // Starts at 0 s and 6 s give "resetting" until 16 s, unless a response comes after the second
  // start.
  if (power_ons_.size() == 2 && power_ons_.back() - power_ons_.front() < kResetWindow &&
      now - power_ons_.back() < kResetWindow && !answered_since_start)
    return "resetting";
  if (recent(last_garbage_, now)) return "garbled";
  // Age plays no part here: a request given up on counts until a later response arrives.
  if (last_unanswered_ && (!last_response_ || *last_unanswered_ > *last_response_)) return "silent";
  if (last_response_) return last_refused_ ? "refusing" : "answering";
  return recent(last_text_, now) ? "talking (no request yet)" : "silent";
}

}  // namespace korvalt::ctl::serve
