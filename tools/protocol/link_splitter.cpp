#include "tools/protocol/link_splitter.h"

#include <algorithm>

namespace korvalt::protocol {

namespace {
constexpr std::uint8_t kHeader[] = {'#', 'K', 'O', 'V'};
}

// A false result leaves i on the '#', so the same candidate is tried again when more bytes have
// arrived.
bool LinkSplitter::take_frame_candidate(std::size_t& i, std::vector<LinkEvent>& out) {
  const std::size_t available = pending_.size() - i;
  // Compares only what has arrived: "#K" stays undecided, while "#A" is text at once.
  const std::size_t header = std::min<std::size_t>(available, sizeof kHeader);
  if (!std::equal(kHeader, kHeader + header, pending_.begin() + static_cast<std::ptrdiff_t>(i))) {
    line_.push_back('#');  // an ordinary '#' of text
    ++i;
    return true;
  }
  if (available < 5) return false;
  const std::size_t length = pending_[i + 4];
  // Judged before waiting for the rest, so a length such as 200 cannot hold up the stream.
  if (length < kFrameOverhead || length > kMaxResponse) {
    // The length byte itself may begin the next frame.
    out.push_back(Garbage{Bytes(pending_.begin() + static_cast<std::ptrdiff_t>(i),
                                pending_.begin() + static_cast<std::ptrdiff_t>(i + sizeof kHeader))});
    i += sizeof kHeader;
    return true;
  }
  if (available < length) return false;
  const auto first = pending_.begin() + static_cast<std::ptrdiff_t>(i);
  auto decoded = decode_response(std::span(pending_).subspan(i, length));
  if (auto* response = std::get_if<Response>(&decoded)) {
    out.push_back(std::move(*response));
    i += length;
    return true;
  }
  // Not a frame after all (a cut one, or a corrupted byte): give up the
  // bytes up to the next '#', where a real frame may start.
  const auto next = std::find(first + 1, first + static_cast<std::ptrdiff_t>(length), '#');
  // The search starts after the first byte, so at least one byte is given up and the scan moves
  // on.
  out.push_back(Garbage{Bytes(first, next)});
  i += static_cast<std::size_t>(next - first);
  return true;
}

void LinkSplitter::take_text(std::uint8_t b, std::vector<LinkEvent>& out) {
  if (b == '\n') {
    if (!line_.empty() && line_.back() == '\r') line_.pop_back();
    out.push_back(TextLine{std::move(line_)});
    line_.clear();
    return;
  }
  line_.push_back(static_cast<char>(b));
  if (line_.size() > kMaxLine) {
    out.push_back(Garbage{Bytes(line_.begin(), line_.end())});
    line_.clear();
  }
}

std::vector<LinkEvent> LinkSplitter::feed(std::span<const std::uint8_t> bytes) {
  std::vector<LinkEvent> out;
  feed(bytes, out);
  return out;
}

void LinkSplitter::feed(std::span<const std::uint8_t> bytes, std::vector<LinkEvent>& out) {
  // Text with nothing undecided before it goes straight to the line: only
  // a '#' may begin a frame, and only then are bytes kept back.
  std::size_t first = 0;
  if (pending_.empty())
    for (; first < bytes.size() && bytes[first] != '#'; ++first) take_text(bytes[first], out);
  if (first == bytes.size()) return;
  pending_.insert(pending_.end(), bytes.begin() + static_cast<std::ptrdiff_t>(first), bytes.end());
  std::size_t i = 0;
  while (i < pending_.size()) {
    const std::uint8_t b = pending_[i];
    if (b == '#') {
      if (!take_frame_candidate(i, out)) break;
      continue;
    }
    ++i;
    take_text(b, out);
  }
  pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(i));
}

std::vector<LinkEvent> LinkSplitter::finish() {
  std::vector<LinkEvent> out;
  if (!line_.empty()) out.push_back(TextLine{std::move(line_)});
  if (!pending_.empty()) out.push_back(Garbage{std::move(pending_)});
  // A moved-from string or vector has unspecified contents, so clearing makes the splitter ready
  // for reuse.
  line_.clear();
  pending_.clear();
  return out;
}

}  // namespace korvalt::protocol
