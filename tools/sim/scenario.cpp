/*
 * Turns scenario text into a list of timed events, refusing the first bad line with an error that
 * names the source and line number. The loader reads a whole file and hands it to the parser,
 * which strips comments, splits each line into words and gives them to a reader that is consumed
 * from left to right: time, command, then arguments. Each command takes its own arguments, and
 * words left over are an error. Event times may not go backwards, and this order is what lets the
 * end of a scenario be read off its events.
 */
#include "tools/sim/scenario.h"

#include <algorithm>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "board/sim/peripherals/withheld_flag.h"
#include "tools/protocol/frames.h"

namespace korvalt::sim {

namespace {

using board::sim::Cycles;

// Reads one line's words and reports what is wrong with them.
class LineReader {
 public:
  // Keeps a reference to the location string, not a copy, so the caller's string must outlive the
  // reader.
  LineReader(const std::string& where, std::vector<std::string> words) : where_(where), words_(std::move(words)) {}

  [[noreturn]] void fail(const std::string& what) const { throw ScenarioError(where_ + ": " + what); }
  bool more() const { return next_ < words_.size(); }
  std::size_t left() const { return words_.size() - next_; }
  // The returned reference stays valid for the reader's lifetime, because the word list is not
  // changed after construction.
  const std::string& word(const char* what) {
    if (!more()) fail(std::string("missing ") + what);
    return words_[next_++];
  }
  void done() const {
    if (more()) fail("unexpected '" + words_[next_] + "' at the end of the line");
  }

  double number(const char* what, double min, double max) {
    const std::string& w = word(what);
    char* end = nullptr;
    errno = 0;
    const double v = std::strtod(w.c_str(), &end);
    // The whole word must be consumed, so "5ms" is refused. strtod also accepts "nan" and "inf"; a
    // NaN would slip through the range test below, as both of its comparisons are false.
    if (end == w.c_str() || *end != '\0' || errno != 0 || !std::isfinite(v))
      fail(std::string(what) + " '" + w + "' is not a number");
    if (v < min || v > max) {
      std::ostringstream s;
      s << what << " " << w << " is out of range (" << min << " to " << max << ")";
      fail(s.str());
    }
    return v;
  }
  // Decimal or 0x hexadecimal.
  std::uint64_t integer(const char* what, std::uint64_t max) { return integer_of(word(what), what, max, 0); }
  // Hexadecimal only, with or without 0x: the bytes of "send".
  std::uint8_t hex_byte() { return static_cast<std::uint8_t>(integer_of(word("byte"), "byte", 0xFF, 16)); }

 private:
  std::uint64_t integer_of(const std::string& w, const char* what, std::uint64_t max, int base) {
    char* end = nullptr;
    errno = 0;
    // strtoull accepts a minus sign and wraps the value, turning "-1" into the largest unsigned
    // number, so the sign is checked on the text itself.
    const bool negative = !w.empty() && w[0] == '-';
    // Base 16 reads "10" as 16; base 0 lets the prefix decide, so "10" is ten and "0x10" is 16.
    const unsigned long long v = std::strtoull(w.c_str(), &end, base);
    if (w.empty() || negative || end == w.c_str() || *end != '\0' || errno != 0)
      fail(std::string(what) + " '" + w + "' is not " + (base == 16 ? "a hexadecimal byte" : "a whole number"));
    if (v > max) fail(std::string(what) + " " + w + " is out of range (at most " + std::to_string(max) + ")");
    return v;
  }

  const std::string& where_;
  std::vector<std::string> words_;
  std::size_t next_ = 0;
};

char axis_of(LineReader& r) {
  const std::string& w = r.word("axis (x, y or z)");
  if (w == "x" || w == "y" || w == "z") return w[0];
  r.fail("axis '" + w + "' is not x, y or z");
}

// Mode arguments may be numbers or these names.
unsigned mode_argument(LineReader& r, unsigned subcommand) {
  if (!r.more()) r.fail("missing argument of mode");
  const std::string w = r.word("argument");
  struct Named {
    unsigned subcommand;
    const char* name;
    unsigned value;
  };
  // A name counts only under its own subcommand: "on" is 1 for subcommand 4 but an error for 0.
  // The subcommand numbers must agree with those in mode_names(). Subcommands without an entry
  // take numbers only.
  static constexpr Named kNamed[] = {
      {0, "normal", 0}, {0, "test", 1},  {0, "diagnostic", 100}, {1, "start", 1},
      {1, "stop", 0},   {4, "on", 1},    {4, "off", 0},
  };
  for (const auto& n : kNamed)
    if (n.subcommand == subcommand && w == n.name) return n.value;
  char* end = nullptr;
  errno = 0;
  const unsigned long v = std::strtoul(w.c_str(), &end, 0);
  // A word without digits leaves end at its first character, so the test of *end catches that case
  // too.
  if (w.empty() || w[0] == '-' || *end != '\0' || errno != 0 || v > 255)
    r.fail("mode argument '" + w + "' is neither a name of this subcommand nor a number 0 to 255");
  return static_cast<unsigned>(v);
}

// Receives the event with its time, line and text already set and fills in the kind and arguments.
// Fields the command does not use keep their defaults.
ScenarioEvent parse_event(LineReader& r, const std::string& command, ScenarioEvent e) {
  if (command == "send") {
    e.kind = EventKind::Send;
    // Without this check the loop would accept a bare "send" as an event with no bytes.
    if (!r.more()) r.fail("send needs at least one byte");
    while (r.more()) e.bytes.push_back(r.hex_byte());
  } else if (command == "read") {
    e.kind = EventKind::Read;
    e.address = static_cast<std::uint32_t>(r.integer("address", 0xFFFFFF));
    e.count = static_cast<unsigned>(r.integer("count", 255));
  } else if (command == "write") {
    e.kind = EventKind::Write;
    e.address = static_cast<std::uint32_t>(r.integer("address", 0xFFFFFF));
    if (!r.more()) r.fail("write needs at least one byte");
    while (r.more()) e.bytes.push_back(static_cast<std::uint8_t>(r.integer("byte", 255)));
    // Checked after the whole line is read, so that the message can give the actual byte count.
    if (e.bytes.size() > protocol::kMaxWriteCount)
      r.fail("write carries at most " + std::to_string(protocol::kMaxWriteCount) + " bytes (one request), not " +
             std::to_string(e.bytes.size()) + "; split it into several writes");
  } else if (command == "mode") {
    e.kind = EventKind::Mode;
    const std::string sub = r.word("mode subcommand");
    bool found = false;
    for (const auto& m : mode_names())
      if (sub == m.name) {
        e.subcommand = m.subcommand;
        found = true;
      }
    if (!found) {
      std::string names;
      for (const auto& m : mode_names()) names += (names.empty() ? "" : ", ") + std::string(m.name);
      r.fail("unknown mode subcommand '" + sub + "' (one of " + names + ")");
    }
    // Needs the subcommand found above, as it decides which argument names are valid.
    e.argument = mode_argument(r, e.subcommand);
  } else if (command == "debug") {
    e.kind = EventKind::Debug;
  } else if (command == "rest") {
    e.kind = EventKind::Rest;
    e.axis = axis_of(r);
  } else if (command == "knock") {
    e.kind = EventKind::Knock;
    e.axis = axis_of(r);
    e.peak_g = r.number("peak in g", -16.0, 16.0);
    // The lower bound keeps a pulse from having zero length; the upper one is an hour.
    e.duration_ms = r.number("duration in ms", 0.001, 3'600'000.0);
    // The shape is optional; without it the event keeps its default, Square.
    if (r.more()) {
      const std::string shape = r.word("shape");
      if (shape == "square") {
        e.shape = KnockShape::Square;
      } else if (shape == "halfsine") {
        e.shape = KnockShape::HalfSine;
      } else {
        r.fail("knock shape '" + shape + "' is not square or halfsine");
      }
    }
  } else if (command == "noise") {
    e.kind = EventKind::Noise;
    e.sigma_g = r.number("sigma in g", 0.0, 16.0);
  } else if (command == "replay") {
    e.kind = EventKind::Replay;
    e.file = r.word("recording file");
  } else if (command == "fault") {
    constexpr const char* kFaults =
        "(accel-absent, accel-off-bus, bus-hang, flash-busy, flash-locked, flash-misaddressed, uart-error-stuck or withhold FLAG)";
    const std::string what = r.word("fault");
    if (what == "accel-absent" || what == "accel-off-bus") {
      e.kind = what == "accel-absent" ? EventKind::FaultAccelAbsent : EventKind::FaultAccelOffBus;
      e.seconds = r.number("seconds", 0.0, 1e6);
    } else if (what == "bus-hang") {
      e.kind = EventKind::FaultBusHang;
    } else if (what == "flash-busy") {
      e.kind = EventKind::FaultFlashBusy;
    } else if (what == "flash-locked") {
      e.kind = EventKind::FaultFlashLocked;
    } else if (what == "flash-misaddressed") {
      e.kind = EventKind::FaultFlashMisaddressed;
    } else if (what == "uart-error-stuck") {
      e.kind = EventKind::FaultUartErrorStuck;
    } else if (what == "withhold") {
      e.kind = EventKind::FaultWithhold;
      const std::string flag = r.word("flag");
      const auto& names = board::sim::kWithheldFlagNames;
      const auto* found = std::find(std::begin(names), std::end(names), flag);
      if (found == std::end(names)) {
        std::string all;
        for (const auto name : names) all += (all.empty() ? "" : ", ") + std::string(name);
        r.fail("no flag '" + flag + "' to withhold (" + all + ")");
      }
      // The flag travels as its position in kWithheldFlagNames, so the third name gives 2 and
      // reordering that table changes the value.
      e.count = static_cast<unsigned>(found - std::begin(names));
    } else {
      r.fail("unknown fault '" + what + "' " + kFaults);
    }
  } else if (command == "power-cut") {
    // A plain cut unless "nvm" follows, which replaces the kind and adds the operation number.
    e.kind = EventKind::PowerCut;
    if (r.more()) {
      const std::string what = r.word("nvm");
      if (what != "nvm") r.fail("power-cut takes nothing or 'nvm N', not '" + what + "'");
      e.kind = EventKind::PowerCutNvm;
      e.count = static_cast<unsigned>(r.integer("flash operation number", 1'000'000));
      // integer() has only an upper bound, so zero is refused here.
      if (e.count == 0) r.fail("flash operations are counted from 1");
    }
  } else if (command == "end") {
    e.kind = EventKind::End;
  } else {
    r.fail("unknown command '" + command + "'");
  }
  // Reached by every accepted command, so "debug 1" fails on the extra word.
  r.done();
  return e;
}

}  // namespace

const std::vector<ModeName>& mode_names() {
  static const std::vector<ModeName> kNames = {
      {"select", 0}, {"quick-test", 1}, {"outputs", 2}, {"led", 3}, {"stream", 4}};
  return kNames;
}

// Takes the last event's time when there is no "end", which relies on the events being in time
// order; an empty scenario ends at 0.
Cycles Scenario::end() const {
  for (const auto& e : events)
    if (e.kind == EventKind::End) return e.time;
  return events.empty() ? 0 : events.back().time;
}

Scenario parse_scenario(std::string_view text, const std::string& name) {
  Scenario scenario{name, {}};
  std::istringstream in{std::string(text)};
  std::string line;
  int number = 0;
  double last_time = 0;
  bool ended = false;
  while (std::getline(in, line)) {
    ++number;
    // Cut before splitting into words, so a '#' inside a word, such as a file name, starts a
    // comment too.
    const auto hash = line.find('#');
    if (hash != std::string::npos) line.erase(hash);
    std::istringstream words_in(line);
    std::vector<std::string> words;
    for (std::string w; words_in >> w;) words.push_back(w);
    // Blank and comment-only lines are skipped but still counted, which keeps line numbers true
    // and allows them after "end".
    if (words.empty()) continue;

    const std::string where = name + ":" + std::to_string(number);
    LineReader r(where, std::move(words));
    if (ended) r.fail("event after 'end'");
    const double t = r.number("time in seconds", 0.0, 1e9);
    // Equal times pass and keep their order in the text: 2.0 after 2.0 is accepted, 1.5 after 2.0
    // is not.
    if (t < last_time) r.fail("time " + std::to_string(t) + " s is before the previous event's");
    last_time = t;
    ScenarioEvent e;
    e.time = board::sim::from_seconds(t);
    e.line = number;
    e.text = line;
    // The file is read in binary, so a CR LF line still carries its '\r' here.
    while (!e.text.empty() && (e.text.back() == ' ' || e.text.back() == '\t' || e.text.back() == '\r'))
      e.text.pop_back();
    const std::string command = r.word("command");
    e = parse_event(r, command, std::move(e));
    ended = e.kind == EventKind::End;
    scenario.events.push_back(std::move(e));
  }
  return scenario;
}

Scenario load_scenario(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw ScenarioError(path + ": cannot open the scenario file");
  std::ostringstream text;
  text << in.rdbuf();
  return parse_scenario(text.str(), path);
}

}  // namespace korvalt::sim
