/*
 * Builds the timeline of a simulated run by turning bytes, pin changes, resets, flash operations,
 * unmodelled accesses and notes into timed text events. The feed functions and note() append to
 * one shared list; bytes first pass through a splitter that holds an unfinished line or frame
 * between calls. take() sorts that list, hands out the part before a time limit and keeps the
 * rest. Whatever belongs before a limit must be fed before take() is called with it, or it comes
 * out in a later take, behind newer events. finish() flushes the splitter, so it goes before the
 * last take.
 */
#include "tools/sim/timeline.h"

#include <algorithm>
#include <cstdio>

#include "tools/protocol/config_map.h"
#include "tools/protocol/link_splitter.h"

namespace korvalt::sim {

using board::sim::Cycles;

namespace {
// The six outputs and LED pins; other pins are not part of the timeline.
bool is_output_pin(unsigned pin) { return pin >= 6 && pin <= 11; }
bool is_led_pin(unsigned pin) { return pin == 6 || pin == 7; }

// At one time: what the run did first, then resets, serial text and
// frames, pins.
int order_of(TimelineKind k) {
  // There is no default case, so compilers that check enum switches can warn when a new kind has
  // no rank. Kinds of equal rank keep the order in which they were added, as take() sorts stably.
  switch (k) {
    case TimelineKind::Scenario:
    case TimelineKind::Alarms:
    case TimelineKind::Unmodelled: return 0;
    case TimelineKind::Flash:
    case TimelineKind::Resets: return 1;
    case TimelineKind::Serial:
    case TimelineKind::Frames:
    case TimelineKind::Config: return 2;
    case TimelineKind::Pins:
    case TimelineKind::Led: return 3;
  }
  return 3;
}

std::string drive_name(board::sim::Drive d) {
  switch (d) {
    case board::sim::Drive::Low: return "LOW";
    case board::sim::Drive::High: return "HIGH";
    case board::sim::Drive::None: return "not driven";
  }
  return "?";
}

// Two digits a byte, separated by spaces: {0x0A, 0xFF} gives "0A FF". The buffer just fits a
// space, two digits and the terminator.
std::string hex(const std::vector<std::uint8_t>& bytes) {
  std::string s;
  char buf[4];
  for (auto b : bytes) {
    std::snprintf(buf, sizeof buf, "%s%02X", s.empty() ? "" : " ", b);
    s += buf;
  }
  return s;
}
}  // namespace

std::string time_stamp(Cycles t) {
  char buf[32];
  // The number is padded to 11 characters, so the text after it lines up up to 9999.999999 s; from
  // 10000 s on the stamp grows wider.
  std::snprintf(buf, sizeof buf, "[%11.6f] ", board::sim::to_seconds(t));
  return buf;
}

namespace {
bool plain(unsigned char c) { return c == '\t' || (c >= 0x20 && c < 0x7F); }

// Plain text, the common line, goes in whole runs, with one allocation.
void append_printable(std::string& out, const std::string& text) {
  // Room for the text unescaped; each escape is longer than the byte it replaces, so such text may
  // allocate again.
  out.reserve(out.size() + text.size());
  for (auto at = text.begin(); at != text.end();) {
    const auto run_end = std::find_if_not(at, text.end(), [](char c) { return plain(static_cast<unsigned char>(c)); });
    out.append(at, run_end);
    if (run_end == text.end()) break;
    // Unsigned, so that byte 0xC3 prints as \xC3; a negative char would be widened to FFFFFFC3.
    const auto c = static_cast<unsigned char>(*run_end);
    if (c == '\r') {
      out += "\\r";
    } else if (c == '\n') {
      out += "\\n";
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02X", c);
      out += buf;
    }
    at = run_end + 1;
  }
}
}  // namespace

std::string printable(const std::string& text) {
  std::string out;
  append_printable(out, text);
  return out;
}

// Text lines and response frames apart, each with the time of the byte
// that completed it.
class TimelineCollector::Splitter {
 public:
  void feed(const board::sim::TimedByte& b, std::vector<TimelineEvent>& out) {
    const std::uint8_t byte = b.byte;
    // A byte that extend_line() takes completes nothing and must not be fed a second time, hence
    // the return.
    if (splitter_.extend_line(byte)) [[likely]]
      return;
    events_.clear();
    splitter_.feed({&byte, 1}, events_);
    for (auto& e : events_) describe(b.time, e, out);
  }
  // What is left over has no completing byte, so it gets the time of the call.
  void finish(Cycles now, std::vector<TimelineEvent>& out) {
    for (auto& e : splitter_.finish()) describe(now, e, out);
  }

 private:
  static std::string command_name(std::uint8_t c) {
    switch (c) {
      case 0: return "read";
      case 1: return "write";
      case 3: return "mode";
      default: return "command " + std::to_string(c);
    }
  }
  // One response can add several events at the same time: the frame line, then one line per
  // setting. Frames and Config share a rank, so the stable sort in take() keeps them in this
  // order.
  void describe(Cycles t, const protocol::LinkEvent& e, std::vector<TimelineEvent>& out) {
    if (const auto* line = std::get_if<protocol::TextLine>(&e)) {
      std::string s = "serial: ";
      append_printable(s, line->text);
      out.push_back({t, std::move(s), TimelineKind::Serial});
    } else if (const auto* r = std::get_if<protocol::Response>(&e)) {
      std::string s = "frame: " + command_name(r->command) + " sub " + std::to_string(r->subcommand) + " position " +
                      std::to_string(r->position) + " result " + (r->done() ? "done" : "refused");
      if (!r->data.empty()) s += " data " + hex(r->data);
      out.push_back({t, s, TimelineKind::Frames});
      // A read of the settings block: shown decoded.
      if (r->command == 0 && r->done() && r->position == 0 && r->data.size() >= protocol::kConfigBytes) {
        const std::vector<std::uint8_t> block(r->data.begin(), r->data.begin() + protocol::kConfigBytes);
        for (const auto& v : protocol::decode_config(block))
          out.push_back({t, "config: " + std::string(v.setting->label) + " = " + v.text +
                                (v.accepted ? "" : " (out of range: the device repairs it)"),
                       TimelineKind::Config});
      }
    } else if (const auto* g = std::get_if<protocol::Garbage>(&e)) {
      out.push_back({t, "serial: garbage " + hex(g->bytes), TimelineKind::Serial});
    }
  }
  protocol::LinkSplitter splitter_;
  std::vector<protocol::LinkEvent> events_;  // of the last byte, kept for its room
};

TimelineCollector::TimelineCollector() : splitter_(std::make_unique<Splitter>()) {}
// Defined here because the header only declares Splitter, and unique_ptr needs the complete type
// to delete it.
TimelineCollector::~TimelineCollector() = default;

void TimelineCollector::feed_bytes(const std::vector<board::sim::TimedByte>& bytes) {
  for (const auto& b : bytes) splitter_->feed(b, events_);
}

void TimelineCollector::feed_pins(const std::vector<board::sim::PinChange>& changes) {
  for (const auto& c : changes)
    if (is_output_pin(c.pin))
      events_.push_back({c.time, "pin " + std::to_string(c.pin) + " " + drive_name(c.drive),
                         is_led_pin(c.pin) ? TimelineKind::Led : TimelineKind::Pins});
}

void TimelineCollector::feed_resets(const std::vector<board::sim::ResetRecord>& resets) {
  // The list is the whole history, not just the new entries, so the index carries on from the last
  // call: with 3 seen and 5 in the list, entries 3 and 4 are added. The list must therefore only
  // grow.
  for (; resets_seen_ < resets.size(); ++resets_seen_) {
    const auto& r = resets[resets_seen_];
    events_.push_back(
        {r.time, std::string("reset: ") + (r.cause == board::sim::ResetCause::PowerOn ? "power-on" : "watchdog"),
         TimelineKind::Resets});
  }
}

void TimelineCollector::feed_flash(const std::vector<board::sim::FlashOperation>& operations) {
  using board::sim::FlashOperation;
  for (const auto& op : operations) {
    std::string text = "flash: ";
    if (op.kind == FlashOperation::Kind::WaitHeldBusy) {
      text += "stalls: the controller is held busy";
    } else {
      // The row's or page's first byte, whichever byte of it ADDR named.
      const bool erase = op.kind == FlashOperation::Kind::RowErase;
      const std::uint32_t size = erase ? board::sim::FlashMemory::kRowSize : board::sim::FlashMemory::kPageSize;
      char address[16];
      // Integer division drops the offset within the row or page: with a size of 256, 0x1234
      // becomes 0x1200.
      std::snprintf(address, sizeof address, "0x%08X", op.address / size * size);
      text += std::string(erase ? "erase row " : "write page ") + address;
      switch (op.outcome) {
        case FlashOperation::Outcome::Started: break;
        case FlashOperation::Outcome::Locked: text += " refused: locked"; break;
        case FlashOperation::Outcome::Busy: text += " refused: busy"; break;
        case FlashOperation::Outcome::PowerCut: text += " not started: power cut"; break;
        case FlashOperation::Outcome::Cut: text += " cut by the power-on"; break;
      }
    }
    events_.push_back({op.time, std::move(text), TimelineKind::Flash});
  }
}

void TimelineCollector::feed_unmodelled(const std::vector<board::sim::UnmodelledAccess>& accesses) {
  for (const auto& a : accesses) events_.push_back({a.time, "unmodelled: " + a.line(), TimelineKind::Unmodelled});
}

void TimelineCollector::finish(Cycles now) { splitter_->finish(now, events_); }

std::vector<TimelineEvent> TimelineCollector::take(Cycles up_to) {
  const auto before = [](const TimelineEvent& a, const TimelineEvent& b) {
    return a.time != b.time ? a.time < b.time : order_of(a.kind) < order_of(b.kind);
  };
  // Mostly in order already: the sort's buffer is then not needed.
  if (!std::is_sorted(events_.begin(), events_.end(), before))
    std::stable_sort(events_.begin(), events_.end(), before);
  // Asking for kNever also releases an event stamped kNever itself, which the time comparison
  // alone would hold back.
  const bool all = up_to == board::sim::kNever;
  // Relies on the sort above: the first event at or past the limit splits the list. With times 10,
  // 20, 20, 30 and a limit of 20, only the first comes out.
  const auto later =
      std::find_if(events_.begin(), events_.end(), [&](const TimelineEvent& e) { return !all && e.time >= up_to; });
  // The texts are moved out, leaving hollow events that the erase must remove before anything
  // reads the list again.
  std::vector<TimelineEvent> out(std::make_move_iterator(events_.begin()), std::make_move_iterator(later));
  events_.erase(events_.begin(), later);
  return out;
}

// The order of the four feeds does not affect the result, since their kinds have different ranks
// at equal times. Flash operations are not collected here and need feed_flash(). Events at the
// device's present time or later wait for another take.
std::vector<TimelineEvent> TimelineCollector::take(board::sim::VirtualDevice& device) {
  feed_resets(device.resets());
  feed_unmodelled(device.board().unmodelled().take());
  feed_bytes(device.take_received());
  feed_pins(device.take_pin_trace());
  return take(device.now());
}

}  // namespace korvalt::sim
