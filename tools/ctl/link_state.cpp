/*
 * Turns recent traffic on the link into one state and the words that explain it. Bytes, split
 * events and request outcomes become time-stamped marks in one queue, kept in order of arrival and
 * trimmed to the window as new ones are added. A reading changes nothing: it walks the marks that
 * follow the last answer, counts them by kind and takes the first state whose test fits, so the
 * order of those tests is part of the result. The text functions then build the sentences for
 * messages and errors from that reading.
 */
#include "tools/ctl/link_state.h"

#include <algorithm>
#include <cstdio>

namespace korvalt::ctl {

namespace {

// Below this many bytes that are neither text nor frames, a few stray bytes
// (a power-on glitch, a cable plugged in) are not yet a garbled line.
constexpr std::size_t kGarbledBytes = 8;

// Printable ASCII runs from 0x20 to 0x7E, so DEL (0x7F) and everything above it count as foreign.
// Bytes of a binary response frame can count too; reading() leaves those out by starting after the
// answer.
bool foreign(std::uint8_t b) { return !(b == '\r' || b == '\n' || b == '\t' || (b >= 0x20 && b < 0x7F)); }

std::size_t foreign_in(std::span<const std::uint8_t> bytes) {
  return static_cast<std::size_t>(std::count_if(bytes.begin(), bytes.end(), foreign));
}

std::string plural(std::size_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// Wall time multiplied by the device's speed gives device time: 0.4 s at speed 10 reads "4.0 s".
std::string seconds_text(LinkClassifier::Clock::duration d, double speed) {
  char s[32];
  std::snprintf(s, sizeof s, "%.1f s", std::chrono::duration<double>(d).count() * speed);
  return s;
}

// A device line quoted in a message: printable, and not too long.
std::string quoted(std::string_view line) {
  std::string s;
  for (char c : line.substr(0, 48)) s.push_back(c == '\t' ? ' ' : (foreign(static_cast<std::uint8_t>(c)) ? '?' : c));
  return "\"" + s + (line.size() > 48 ? "...\"" : "\"");
}

}  // namespace

// The switch has no default, so a compiler that checks enum switches can point out a state added
// without its text. The return after it covers values outside the enumerators.
std::string_view name(LinkState state) {
  switch (state) {
    case LinkState::Silent: return "silent";
    case LinkState::Resetting: return "resetting";
    case LinkState::Garbled: return "garbled";
    case LinkState::Talking: return "talking";
    case LinkState::Refusing: return "refusing";
    case LinkState::Answering: return "answering";
  }
  return "?";
}

std::string_view meaning(LinkState state) {
  switch (state) {
    case LinkState::Silent:
      return "nothing comes from the device: it is off, not running, or not on this port";
    case LinkState::Resetting:
      return "the device starts again and again: a watchdog reset loop (start-up or a pass of the main loop stalls "
             "for 2 s) or a supply that drops";
    case LinkState::Garbled:
      return "bytes come at another speed or with framing errors: the device's clock or the port's settings are wrong";
    case LinkState::Talking:
      return "the device runs and prints, but does not answer requests: it does not hear the PC";
    case LinkState::Refusing:
      return "the device hears the requests and answers them with result 0: it could not do what was asked";
    case LinkState::Answering:
      return "the device answers requests";
  }
  return "";
}

// Each text completes a sentence that begins with "Check", in explain() and in LinkError, hence
// the lower-case start and the missing full stop.
std::string_view what_to_check(LinkState state) {
  switch (state) {
    case LinkState::Silent:
      return "that the sensor is powered, that the port is the sensor's, and the cable: the PC's RX to the "
             "sensor's TX (PA22), and ground";
    case LinkState::Resetting:
      return "the supply under load, and where each start stops: korvalt-ctl monitor shows what the device prints "
             "between banners (a start that stops before its first answer points at the flash or the "
             "accelerometer's bus)";
    case LinkState::Garbled:
      return "that the port runs at 38400 8N1, and the sensor's clock: the LED pattern at power-on shows whether "
             "it runs; its RC oscillator outside its temperature range drifts past what 38400 baud takes";
    case LinkState::Talking:
      return "the wire from the PC's TX to the sensor's RX (PA23), and that nothing else sends on the line";
    case LinkState::Refusing:
      return "what the device said about it; a refused write means its flash did not store the bytes (locked "
             "or failing): the settings stay as they were";
    case LinkState::Answering:
      return "nothing: the link works";
  }
  return "";
}

std::string describe(const LinkReading& reading) {
  std::string s = "the link is " + std::string(name(reading.state));
  if (!reading.seen.empty()) s += " (" + reading.seen + ")";
  s += ": " + std::string(meaning(reading.state));
  if (!reading.says.empty()) s += "; the device says " + quoted(reading.says);
  return s;
}

std::string explain(const LinkReading& reading) {
  if (reading.state == LinkState::Answering) return describe(reading);
  return describe(reading) + ". Check " + std::string(what_to_check(reading.state));
}

// The whole line must match, both tabs included. Resetting rests on counting these lines, so a
// looser match could make ordinary text look like restarts.
bool is_banner_start(std::string_view line) { return line == "\t\tSensor de Korvalt"; }
bool is_identity_line(std::string_view line) { return line.starts_with("\tHw ") && line.find("\tFw ") != line.npos; }

void LinkClassifier::add(Mark mark) {
  // Age is measured from the new mark, not from the current time, so old marks stay in the queue
  // while nothing arrives; reading() therefore applies the window again. Trimming from the front
  // relies on marks being added in time order.
  const auto oldest = mark.at - window_;
  while (!marks_.empty() && marks_.front().at < oldest) marks_.pop_front();
  marks_.push_back(std::move(mark));
}

void LinkClassifier::heard(std::span<const std::uint8_t> bytes, Clock::time_point at) {
  if (!bytes.empty()) add({at, Kind::Bytes, bytes.size(), foreign_in(bytes), {}});
}

void LinkClassifier::event(const protocol::LinkEvent& e, Clock::time_point at) {
  if (const auto* t = std::get_if<protocol::TextLine>(&e)) {
    // The text is stored for a banner as well, but reading() quotes only Text marks. The sizes
    // stay 0 because heard() has already counted the bytes of this line.
    add({at, is_banner_start(t->text) ? Kind::Banner : Kind::Text, 0, 0, t->text});
  } else if (const auto* r = std::get_if<protocol::Response>(&e); r && r->done()) {
    add({at, Kind::Done, 0, 0, {}});
  }
  // A refusal is marked by refused(), with what the device said; garbage
  // is counted from the raw bytes.
}

void LinkClassifier::unanswered(Clock::time_point at) { add({at, Kind::Unanswered, 0, 0, {}}); }

void LinkClassifier::refused(std::string says, Clock::time_point at) { add({at, Kind::Refused, 0, 0, std::move(says)}); }

// The tests run from the most specific trouble to the least: repeated banners, garbling, one
// banner during a failed request, a clean answer, plain text, stray bytes, silence. Moving one
// changes which state wins when several fit.
LinkReading LinkClassifier::reading(Clock::time_point now) const {
  const auto oldest = now - window_;
  auto first = std::find_if(marks_.begin(), marks_.end(), [&](const Mark& m) { return m.at >= oldest; });
  // What happened since the last answer decides; the answer itself, when
  // nothing went wrong after it.
  const auto last_answer = std::find_if(marks_.rbegin(), std::make_reverse_iterator(first), [](const Mark& m) {
    return m.kind == Kind::Done || m.kind == Kind::Refused;
  });
  // The backward search stops at the window's first mark, so an answer older than the window does
  // not count.
  const bool answered = last_answer != std::make_reverse_iterator(first);
  // base() of a reverse iterator points one past the mark found. With Bytes, Done, Unanswered in
  // the queue, counting starts at Unanswered, and the answer's own frame bytes, marked before
  // Done, are left out.
  if (answered) first = last_answer.base();

  std::size_t banners = 0, lines = 0, unanswered = 0, bytes = 0, foreign_bytes = 0;
  const Mark* first_banner = nullptr;
  const Mark* last_banner = nullptr;
  const Mark* last_line = nullptr;
  for (auto m = first; m != marks_.end(); ++m) {
    switch (m->kind) {
      case Kind::Banner:
        ++banners;
        if (!first_banner) first_banner = &*m;
        last_banner = &*m;
        break;
      case Kind::Text:
        ++lines;
        last_line = &*m;
        break;
      case Kind::Unanswered: ++unanswered; break;
      case Kind::Bytes:
        bytes += m->bytes;
        foreign_bytes += m->foreign;
        break;
      default: break;
    }
  }
  const std::string unanswered_text = unanswered ? ", " + plural(unanswered, "request", "requests") + " unanswered" : "";

  // The time named runs from the first banner to the last, not over the whole window: banners at
  // 0, 2 and 4.1 s give "3 times in 4.1 s".
  if (banners >= 2)
    return {LinkState::Resetting,
            "the banner " + std::to_string(banners) + " times in " + seconds_text(last_banner->at - first_banner->at, speed_) +
                unanswered_text,
            {}};
  // Both limits must be met: at least 8 foreign bytes, and at least a quarter of all bytes. 8 of
  // 32 is garbled, 8 of 33 is not. Multiplying avoids the rounding of an integer division.
  if (foreign_bytes >= kGarbledBytes && foreign_bytes * 4 >= bytes)
    return {LinkState::Garbled,
            std::to_string(foreign_bytes) + " of " + std::to_string(bytes) + " bytes neither text nor frames" +
                unanswered_text,
            {}};
  // A single banner may be an ordinary power-on, so it counts as a reset only together with a
  // request that failed.
  if (banners == 1 && unanswered > 0)
    return {LinkState::Resetting, "the banner came while a request waited" + unanswered_text, {}};
  // Text or one banner after an answer does not spoil it, since the device also prints on its own.
  // One unanswered request does, and the tests below then decide from what came after the answer.
  if (unanswered == 0 && answered) {
    if (last_answer->kind == Kind::Refused) return {LinkState::Refusing, "result 0", last_answer->text};
    return {LinkState::Answering, {}, {}};
  }
  if (lines + banners > 0) {
    std::string seen = plural(lines + banners, "text line", "text lines");
    // There is no line to quote when the only text was the banner.
    if (last_line) seen += ", the last " + quoted(last_line->text);
    return {LinkState::Talking, seen + unanswered_text, {}};
  }
  // Reached when bytes came but no whole text line did, and too few were foreign for the test
  // above, such as 3 bytes of noise.
  if (bytes > 0)
    return {LinkState::Garbled, plural(bytes, "stray byte", "stray bytes") + unanswered_text, {}};
  return {LinkState::Silent, (unanswered ? "nothing arrived" + unanswered_text : std::string("nothing arrived")), {}};
}

}  // namespace korvalt::ctl
