/*
 * Turns link events and host time points into text for people. describe_event tries the kinds of
 * event in turn and builds its line from request_name and hex; wall_clock_text works apart from
 * them. Nothing is kept between calls.
 */
#include "tools/ctl/event_text.h"

#include <cstdio>
#include <ctime>

namespace korvalt::ctl {

namespace {

std::string hex(const protocol::Bytes& bytes) {
  std::string s;
  // Room for a space, two hex digits and the closing null. The space comes first, so callers put
  // none before the result.
  char two[4];
  for (auto b : bytes) {
    std::snprintf(two, sizeof two, " %02x", b);
    s += two;
  }
  return s;
}

std::string request_name(const protocol::Response& r) {
  switch (r.command) {
    case 0: return "read";
    case 1: return "write";
    case 3:
      switch (r.subcommand) {
        case 0: return "mode select";
        case 1: return "quick-test";
        case 2: return "outputs";
        case 3: return "led";
        case 4: return "stream";
        default: return "mode control " + std::to_string(r.subcommand);
      }
    default: return "command " + std::to_string(r.command);
  }
}

}  // namespace

std::string describe_event(const protocol::LinkEvent& event) {
  if (const auto* t = std::get_if<protocol::TextLine>(&event)) return "text  " + t->text;
  if (const auto* r = std::get_if<protocol::Response>(&event)) {
    std::string s = "frame " + request_name(*r);
    // The position is cut to its low 16 bits, so it prints as 0 to 65535.
    if (r->command == 0 || r->command == 1) s += " at " + std::to_string(r->position & 0xFFFF);
    s += r->done() ? ": done" : ": refused (result " + std::to_string(r->result) + ")";
    if (!r->data.empty()) s += ", " + std::to_string(r->data.size()) + " bytes:" + hex(r->data);
    return s;
  }
  return "bytes" + hex(std::get<protocol::Garbage>(event).bytes);
}

std::string wall_clock_text(std::chrono::steady_clock::time_point at) {
  // A steady clock has no calendar, so the point's age is taken off the current wall time: a point
  // 250 ms old at 14:03:27.762 gives 14:03:27.512.
  const auto wall = std::chrono::system_clock::now() -
                    std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::steady_clock::now() - at);
  const std::time_t secs = std::chrono::system_clock::to_time_t(wall);
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(wall.time_since_epoch()).count() % 1000;
  std::tm tm{};
  localtime_r(&secs, &tm);
  char text[32];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d.%03d", tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ms));
  return text;
}

}  // namespace korvalt::ctl
