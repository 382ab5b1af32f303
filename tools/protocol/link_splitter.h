// Splits what the device sends on its one serial line into text lines and
// response frames, in the order they complete. Bytes arrive in any pieces.
//
// A frame starts with '#' "KOV"; it is taken as a frame only if its length
// byte and CRC check out. Everything else is text, cut into lines at LF (a
// CR before the LF is dropped). Bytes that began like a frame but are not
// one come out as garbage, and scanning resumes after them.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "tools/protocol/frames.h"

namespace korvalt::protocol {

struct TextLine {
  std::string text;  // without CR LF
  friend bool operator==(const TextLine&, const TextLine&) = default;
};

struct Garbage {
  Bytes bytes;
  friend bool operator==(const Garbage&, const Garbage&) = default;
};

using LinkEvent = std::variant<TextLine, Response, Garbage>;

class LinkSplitter {
 public:
  // A line longer than this without LF is given up as garbage.
  static constexpr std::size_t kMaxLine = 1024;

  std::vector<LinkEvent> feed(std::span<const std::uint8_t> bytes);
  // The same, adding the events to `out`: a reader that feeds byte by byte
  // keeps one vector.
  void feed(std::span<const std::uint8_t> bytes, std::vector<LinkEvent>& out);
  // One byte that only extends the text line being collected: taken, and
  // true. False, with nothing taken, for a byte that may end or begin
  // something (LF, '#', the line at its limit, bytes held back for a
  // frame): feed() must have it. A reader that needs each event's last
  // byte feeds byte by byte, and this keeps the common byte cheap.
  bool extend_line(std::uint8_t b) {
    if (b == '\n' || b == '#' || !pending_.empty() || line_.size() >= kMaxLine) return false;
    line_.push_back(static_cast<char>(b));
    return true;
  }
  // The end of the stream: a partial line comes out as text, an unfinished
  // frame as garbage.
  std::vector<LinkEvent> finish();

 private:
  // Returns false when more bytes are needed to decide.
  bool take_frame_candidate(std::size_t& i, std::vector<LinkEvent>& out);
  // A byte of text: LF ends the line, an overlong line is given up.
  void take_text(std::uint8_t b, std::vector<LinkEvent>& out);

  Bytes pending_;     // bytes not yet decided
  std::string line_;  // the text line being collected
};

}  // namespace korvalt::protocol
