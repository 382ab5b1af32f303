// What the line from the sensor looks like, in one word a technician can act
// on: silent, resetting, garbled, talking, refusing or answering. Every
// korvalt-ctl command that meets trouble on the link says which of these it
// met, what it means and what to check, from here.
//
// The classifier is fed everything that arrives (the raw bytes and the text
// lines and frames split from them) and the fate of each request, and reads
// the state from what happened within its window.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "tools/protocol/link_splitter.h"

namespace korvalt::ctl {

enum class LinkState {
  Silent,     // nothing arrives
  Resetting,  // the banner comes again and again: the device restarts
  Garbled,    // bytes arrive that are neither text nor frames
  Talking,    // text arrives, but no request has been answered
  Refusing,   // requests are answered with result 0
  Answering,  // requests are answered and done
};

std::string_view name(LinkState state);
// One sentence: what the state means for the device.
std::string_view meaning(LinkState state);
// What to look at on the board or the PC to get past it.
std::string_view what_to_check(LinkState state);

struct LinkReading {
  LinkState state = LinkState::Silent;
  std::string seen;  // what was seen, in a few words: "3 banners in 6.0 s, 2 requests unanswered"
  std::string says;  // Refusing: the device's own words about it, when it printed any
};

// Why a mode-control request is refused: the tool sends only those this
// firmware accepts.
inline constexpr std::string_view kOtherFirmware =
    "the firmware this tool knows accepts it, so the device runs another one (its banner's Fw line names it)";
inline constexpr std::string_view kCheckFirmware =
    "the banner's Fw line (korvalt-ctl monitor while the board powers on), and flash this firmware again";
// A write the device refuses: its commit to flash failed.
inline constexpr std::string_view kCheckFlash =
    "the flash's lock bits over SWD (openocd: flash info 0) and the supply while it writes";

// "the link is resetting (the banner 3 times in 4.1 s, ...): the device
// starts again and again: ...", with the device's words when it said any.
std::string describe(const LinkReading& reading);
// describe() and, unless it answers, ". Check " what_to_check().
std::string explain(const LinkReading& reading);

// The first line of the banner the device prints at every start, and the
// line of it that names the firmware ("\tHw 1\tFw 1.0").
bool is_banner_start(std::string_view line);
bool is_identity_line(std::string_view line);

class LinkClassifier {
 public:
  using Clock = std::chrono::steady_clock;

  // A reset loop restarts every 2 s or so: the window holds a few of them.
  // `speed`: how many times wall time the device's clock runs, so that the
  // times a reading names are the device's.
  explicit LinkClassifier(std::chrono::milliseconds window = std::chrono::seconds(10), double speed = 1)
      : window_(window), speed_(speed) {}

  // Bytes as they came off the port, before splitting.
  void heard(std::span<const std::uint8_t> bytes, Clock::time_point at);
  // A text line, frame or garbage split from those bytes.
  void event(const protocol::LinkEvent& event, Clock::time_point at);
  // A request got no response in time.
  void unanswered(Clock::time_point at);
  // A request was answered with result 0; `says` is what the device printed
  // about it, if anything.
  void refused(std::string says, Clock::time_point at);

  LinkReading reading(Clock::time_point now) const;

 private:
  enum class Kind { Bytes, Banner, Text, Done, Refused, Unanswered };
  struct Mark {
    Clock::time_point at;
    Kind kind;
    std::size_t bytes = 0;    // Bytes: how many; Done/Refused: the frame's foreign bytes, not garbage
    std::size_t foreign = 0;  // Bytes: those neither printable text nor CR, LF, TAB
    std::string text;         // Text: the line; Refused: what the device said
  };
  void add(Mark mark);

  std::chrono::milliseconds window_;
  double speed_;
  std::deque<Mark> marks_;
};

}  // namespace korvalt::ctl
