// The classifier of the link's state: what the line carried, and the fate of
// each request, read as one of the states a technician acts on.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "tools/ctl/link_state.h"
#include "tools/protocol/frames.h"

namespace {

namespace ctl = korvalt::ctl;
namespace proto = korvalt::protocol;
using proto::Bytes;
using ctl::LinkState;
using namespace std::chrono_literals;
using namespace std::string_literals;

Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// What one start of the device prints. It holds two rows of stars but must count as one banner:
// "reset_loop" sends three copies and expects "3 times".
const std::string kBanner = std::string(60, '*') + "\r\n\t\tSensor de Korvalt\r\n\tHw 1\tFw 1.0\r\n" + std::string(60, '*') + "\r\n";
// Result 0 for a read at address 3 would be a refusal; this one is done and carries the byte 35.
const Bytes kDone = proto::encode(proto::Response{0, 0, 3, proto::kResultDone, {35}});
// The answer to a write at address 3, with no data. As an event alone it gives no reason, so the
// case that uses it also sets refused_says.
const Bytes kRefused = proto::encode(proto::Response{1, 0, 3, proto::kResultRefused, {}});

// One thing on the line at a time from the start of the watch.
struct Step {
  // Offset from the start of the watch, not from the step before. The last step's offset is also
  // the moment the reading is taken.
  std::chrono::milliseconds at;
  Bytes bytes;             // heard, split as the link splits them
  bool unanswered = false;  // a request's time ran out
  // The mark is "-" because an empty string has a meaning of its own: refused, with the device
  // having said nothing.
  std::string refused_says = "-";  // not "-": a request answered with result 0, the device having said this
};

struct Case {
  const char* name;
  std::vector<Step> steps;
  LinkState state;
  // Left empty, this checks nothing, since find("") matches at 0 in whatever text the reading
  // gives; such a case tests the state alone.
  std::string seen;  // part of what the reading says it saw
};

// googletest calls this to show a parameter, so a failure prints the case's name instead of a dump
// of its bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// Plays the steps through a classifier with a 10 s window and returns its reading at the last
// step. Times are computed, not waited for, so the case that spans 20 s runs at once and gives the
// same result on each run.
ctl::LinkReading read(const std::vector<Step>& steps) {
  ctl::LinkClassifier classifier(10s);
  // One splitter serves all the steps, so a line or frame begun in one step can end in a later
  // one.
  proto::LinkSplitter splitter;
  const auto start = ctl::LinkClassifier::Clock::time_point{} + 1h;
  auto now = start;
  for (const auto& s : steps) {
    now = start + s.at;
    // The classifier gets the bytes twice, raw here and then as the events split from them, under
    // the same time. The request's fate comes last, so bytes of the same step are already known
    // when it is judged.
    classifier.heard(s.bytes, now);
    for (const auto& e : splitter.feed(s.bytes)) classifier.event(e, now);
    if (s.unanswered) classifier.unanswered(now);
    if (s.refused_says != "-") classifier.refused(s.refused_says, now);
  }
  // Read at the last step's time: in "old_banners_forgotten" that is 20 s, the banners at 0 and 2
  // s are more than 10 s old, and the state is Silent.
  return classifier.reading(now);
}

class LinkStates : public testing::TestWithParam<Case> {};

TEST_P(LinkStates, AreReadFromWhatTheLineCarried) {
  const auto& c = GetParam();
  // States are compared by name so that a mismatch prints words, with what the classifier saw
  // beside them.
  const auto r = read(c.steps);
  EXPECT_EQ(ctl::name(r.state), ctl::name(c.state)) << r.seen;
  EXPECT_NE(r.seen.find(c.seen), std::string::npos) << r.seen;
}

// Repeatable noise with the top bit set in each byte: i * 37 % 0x7F is 0 to 126, so values run
// from 0x80 to 0xFE (i = 1 gives 0xA5). None is ASCII or a line end, so all 300 must count as
// neither text nor frames.
Bytes garbage(std::size_t n) {
  Bytes b;
  for (std::size_t i = 0; i < n; ++i) b.push_back(static_cast<std::uint8_t>(0x80 | (i * 37 % 0x7F)));
  return b;
}

// The order of events decides between states. Banners followed by an answer read as Answering, an
// answer followed by banners as Resetting, and an answer followed by an unanswered request as
// Silent, though the answer is still inside the window. One banner is enough for Resetting while a
// request waits. In "framing_errors_in_text" the s suffix keeps the zero bytes, which would
// otherwise end the string at the first one: 9 of its 26 bytes are zeros. Case names become test
// names, so they may hold just letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Ctl, LinkStates,
    testing::Values(
        Case{"silent", {{0ms, {}}, {1500ms, {}, true}, {6300ms, {}, true}}, LinkState::Silent, "2 requests unanswered"},
        Case{"reset_loop",
             {{0ms, text(kBanner)}, {1500ms, {}, true}, {2100ms, text(kBanner)}, {4200ms, text(kBanner)},
              {6300ms, {}, true}},
             LinkState::Resetting, "the banner 3 times in 4.2 s, 2 requests unanswered"},
        Case{"one_restart_while_waiting", {{200ms, text(kBanner)}, {1500ms, {}, true}}, LinkState::Resetting,
             "while a request waited"},
        Case{"another_speed", {{100ms, garbage(300)}, {1500ms, {}, true}}, LinkState::Garbled,
             "300 of 300 bytes neither text nor frames"},
        Case{"framing_errors_in_text", {{100ms, text("Ac\0le\0o\0e\0ro n\0 r\0s\0o\0\0e\r\n"s)}, {1500ms, {}, true}},
             LinkState::Garbled, "9 of 26 bytes neither text nor frames"},
        Case{"a_stray_byte", {{100ms, Bytes{0}}, {1500ms, {}, true}}, LinkState::Garbled, "1 stray byte"},
        Case{"deaf", {{100ms, text("Acelerometro no responde\r\n")}, {1500ms, {}, true}}, LinkState::Talking,
             "1 text line, the last \"Acelerometro no responde\", 1 request unanswered"},
        Case{"answering", {{100ms, kDone}}, LinkState::Answering, ""},
        // The frames' binary bytes amid the diagnostic stream are no garbage.
        Case{"answering_amid_text",
             {{100ms, text("Impacto;0.00;0.00;1.00;\r\n")}, {110ms, kDone}, {120ms, text("Impacto;0.00;0.00;1.00;\r\n")}},
             LinkState::Answering, ""},
        Case{"restarted_then_answering", {{0ms, text(kBanner)}, {2000ms, text(kBanner)}, {2500ms, kDone}},
             LinkState::Answering, ""},
        Case{"answering_then_reset_loop",
             {{0ms, kDone}, {1000ms, text(kBanner)}, {3100ms, text(kBanner)}, {4600ms, {}, true}},
             LinkState::Resetting, "the banner 2 times"},
        Case{"refusing", {{100ms, kRefused, false, ""}}, LinkState::Refusing, "result 0"},
        Case{"answering_then_gone", {{0ms, kDone}, {5000ms, {}, true}}, LinkState::Silent, "1 request unanswered"},
        // What left the window no longer counts.
        Case{"old_banners_forgotten", {{0ms, text(kBanner)}, {2000ms, text(kBanner)}, {20000ms, {}, true}},
             LinkState::Silent, "nothing arrived"}),
    [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

TEST(CtlLinkState, ARefusalCarriesTheDevicesWordsAndEveryTroubleSaysWhatToCheck) {
  const auto r = read({{100ms, kRefused, false, "flash bloqueada"}});
  EXPECT_EQ(r.says, "flash bloqueada");
  EXPECT_NE(ctl::explain(r).find("the device says \"flash bloqueada\""), std::string::npos) << ctl::explain(r);

  // Lists each troubled state these tests use; a new one must be added here by hand, or its advice
  // goes untested. The readings are built directly, in the order state, seen, says.
  for (auto state : {LinkState::Silent, LinkState::Resetting, LinkState::Garbled, LinkState::Talking, LinkState::Refusing}) {
    // Inside the loop this name hides the helper text().
    const auto text = ctl::explain({state, "seen", ""});
    EXPECT_NE(text.find("the link is " + std::string(ctl::name(state)) + " (seen): "), std::string::npos) << text;
    EXPECT_NE(text.find(". Check "), std::string::npos) << text;
  }
  // A working link must give no advice.
  EXPECT_EQ(ctl::explain({LinkState::Answering, "", ""}).find("Check"), std::string::npos);
}

}  // namespace
