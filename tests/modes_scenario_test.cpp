// Test and diagnostic mode as a technician uses them: mode commands and the
// debug toggle sent over the serial line, the pins and the text that come
// back.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "board/sim/parts/accelerometer.h"
#include "board/sim/parts/signal_source.h"
#include "board/sim/host/virtual_device.h"
#include "firmware/globals.h"
#include "tools/protocol/frames.h"
#include "tools/protocol/link_splitter.h"
#include "tests/support/scenario_timeline.h"

namespace {

namespace proto = korvalt::protocol;
using board::sim::Cycles;
using board::sim::Drive;
using board::sim::from_seconds;
using board::sim::to_seconds;
using board::sim::VirtualDevice;

// The part held still at a reading of exact raw counts (256 a g).
std::unique_ptr<board::sim::SteadySource> counts(int x, int y, int z) {
  return std::make_unique<board::sim::SteadySource>(board::sim::Vec3{x / 256.0, y / 256.0, z / 256.0});
}

struct Line {
  Cycles time;
  std::string text;
};

class ModesScenario : public ::testing::Test {
 protected:
  ModesScenario() {
    device.accelerometer().set_source(counts(256, 0, -12));
    device.run_for(0.3);
    collect();
    lines.clear();
  }

  // Sends and runs a while; what came back is split into text lines and
  // response frames, each with the time its last byte reached the PC.
  void send(const proto::Bytes& bytes, double run = 0.02) {
    sent_at = device.now() + device.board().uart().byte_time() * bytes.size();
    device.send(bytes);
    device.run_for(run);
    collect();
  }
  void run_for(double s) {
    device.run_for(s);
    collect();
  }
  // What the firmware has handed to the serial port, on the wire.
  void drain() {
    device.flush_serial();
    collect();
  }
  std::vector<std::string> texts() const {
    std::vector<std::string> out;
    for (const auto& l : lines) out.push_back(l.text);
    return out;
  }

  VirtualDevice device;
  std::vector<Line> lines;
  std::vector<proto::Response> responses;
  Cycles sent_at = 0;

 private:
  void collect() {
    const auto& all = device.received();
    for (; seen_ < all.size(); ++seen_) {
      const std::uint8_t b = all[seen_].byte;
      for (auto& e : splitter_.feed(std::span(&b, 1))) {
        if (auto* t = std::get_if<proto::TextLine>(&e)) lines.push_back({all[seen_].time, t->text});
        if (auto* r = std::get_if<proto::Response>(&e)) responses.push_back(*r);
      }
    }
  }

  proto::LinkSplitter splitter_;
  std::size_t seen_ = 0;
};

constexpr std::array<unsigned, 6> kPins = {8, 9, 11, 10, 7, 6};

TEST_F(ModesScenario, TestModeByCommandWalksTheOutputsFromStepZeroAndPrintsTheTestLine) {
  const auto changes = device.pin_trace().size();
  test.posicion_test_rapido = 2;  // left by an earlier quick test: the command restarts at step 0
  send(proto::mode_request(proto::Action::SelectMode, proto::kModeTest), 3.5);
  ASSERT_EQ(responses.size(), 1u);
  EXPECT_TRUE(responses[0].done());

  // Levels of pins 8, 9, 11, 10, 7, 6 after each step, from the trace.
  const std::array<std::array<int, 6>, 4> kSteps = {{
      {1, 0, 0, 0, 1, 1},
      {0, 1, 0, 0, 0, 1},
      {0, 0, 1, 0, 1, 1},
      {0, 0, 0, 1, 1, 0},
  }};
  std::array<int, 6> levels{};
  for (std::size_t i = 0; i < kPins.size(); ++i)
    for (std::size_t c = 0; c < changes; ++c)
      if (device.pin_trace()[c].pin == kPins[i]) levels[i] = device.pin_trace()[c].drive == Drive::High;
  std::vector<std::pair<Cycles, std::array<int, 6>>> steps;
  for (std::size_t c = changes; c < device.pin_trace().size(); ++c) {
    const auto& ch = device.pin_trace()[c];
    for (std::size_t i = 0; i < kPins.size(); ++i)
      if (kPins[i] == ch.pin) levels[i] = ch.drive == Drive::High;
    if (steps.empty() || ch.time - steps.back().first > from_seconds(0.001))
      steps.emplace_back(ch.time, levels);
    else
      steps.back().second = levels;
  }
  ASSERT_EQ(steps.size(), 4u);
  for (std::size_t k = 0; k < 4; ++k) EXPECT_EQ(steps[k].second, kSteps[k]) << "step " << k;
  // At once: on the pass after the command's accelerometer restart and
  // response, each register transfer of the restart at its bus time through
  // the SERCOM (12.5 ms in all).
  EXPECT_LT(to_seconds(steps[0].first - sent_at), 0.015) << "step 0 at once";
  for (std::size_t k = 1; k < 4; ++k) {
    const double gap = to_seconds(steps[k].first - steps[k - 1].first);
    EXPECT_GT(gap, 0.999) << k;
    EXPECT_LT(gap, 1.010) << k;
  }

  // One test line a step, stamped with millis() of its average.
  ASSERT_EQ(lines.size(), 4u);
  for (std::size_t k = 0; k < 4; ++k) {
    unsigned long ms = 0;
    ASSERT_EQ(std::sscanf(lines[k].text.c_str(), "%lu", &ms), 1) << lines[k].text;
    EXPECT_EQ(lines[k].text, std::to_string(ms) + "(" + std::to_string(cmuestras_filtro) + ")->X: 256\tY: 0\tZ: -12");
    const double step_ms = to_seconds(steps[k].first) * 1000.0;
    EXPECT_GE(double(ms), step_ms - 1.0) << k;
    EXPECT_LT(double(ms), step_ms + 10.0) << k;
  }

  // The stream alone: the quick test stops (outputs LOW, LED pins HIGH),
  // the lines go on once a second.
  send(proto::mode_request(proto::Action::AccelerometerStream, 1), 2.05);
  EXPECT_EQ(responses.size(), 2u);
  for (unsigned pin : {8u, 9u, 11u, 10u}) EXPECT_FALSE(device.pin(pin)) << pin;
  for (unsigned pin : {7u, 6u}) EXPECT_TRUE(device.pin(pin)) << pin;
  EXPECT_EQ(lines.size(), 6u);
}

TEST_F(ModesScenario, DiagnosticModeThenBackToNormal) {
  send(proto::mode_request(proto::Action::SelectMode, proto::kModeDiagnostic), 0.3);
  ASSERT_EQ(responses.size(), 1u);
  EXPECT_TRUE(responses[0].done());
  EXPECT_EQ(cmuestras_filtro, 5);
  ASSERT_GE(lines.size(), 30u);
  // Longer than the 1 s silence countdown: every sample keeps it from
  // running out.
  run_for(1.5);
  for (const auto& l : lines) ASSERT_EQ(l.text, "Impacto;1.00;0.00;-0.05;");

  // The response leaves behind the diagnostic lines still in the send ring
  // (up to 511 bytes, 133 ms at 38400).
  send(proto::mode_request(proto::Action::SelectMode, proto::kModeNormal), 0.1);
  drain();
  EXPECT_EQ(responses.size(), 2u);
  EXPECT_EQ(test.en_test, 0);
  // The stored sample count (10 on a first start) comes back, in the FIFO too.
  EXPECT_EQ(cmuestras_filtro, 10);
  EXPECT_EQ(device.accelerometer().peek(board::sim::Accelerometer::FIFO_CTL, device.now()), 0x4A);
  const auto after = lines.size();
  run_for(1.0);
  EXPECT_EQ(lines.size(), after) << "normal mode prints nothing with debug off";
  // The normal pass drives the LED again: pin 6 pulses LOW once a second.
  bool pulsed = false;
  for (const auto& c : device.pin_trace())
    pulsed |= c.pin == 6 && c.drive == Drive::Low && c.time > device.now() - from_seconds(1.0);
  EXPECT_TRUE(pulsed);
}

// A part that falls silent in diagnostic mode: its lines stop and the
// supervision reports it once its 1 s countdown has run out, then every second.
TEST_F(ModesScenario, DiagnosticModeReportsAPartThatFallsSilent) {
  send(proto::mode_request(proto::Action::SelectMode, proto::kModeDiagnostic), 0.3);
  ASSERT_FALSE(lines.empty());
  const Cycles silent = device.now();
  device.accelerometer().set_absent(silent);
  lines.clear();
  run_for(2.5);
  std::vector<double> reports;
  for (const auto& l : lines)
    if (l.text == "Acelerometro no responde") reports.push_back(to_seconds(l.time - silent));
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_GT(reports[0], 0.9);
  EXPECT_LT(reports[0], 1.3);
  EXPECT_NEAR(reports[1] - reports[0], 1.0, 0.1);
}

// The status code posted while in test mode waits there (only a normal pass
// prints debug messages), stays pending while debug is off, and comes out
// as soon as debug is switched on again.
TEST_F(ModesScenario, StatusPostedInTestModeIsPrintedWhenDebugComesBackOn) {
  send(proto::mode_request(proto::Action::SelectMode, proto::kModeTest));
  send(proto::mode_request(proto::Action::QuickOutputTest, 0));  // quiet test mode
  lines.clear();
  // The link keeps the toggle's bytes until a silence drops them, and
  // toggles again on any byte that follows: wait before the next request.
  send(proto::debug_toggle(), 3.1);
  EXPECT_EQ(cmensaje_debug, 5) << "posted, not printed in test mode";
  send(proto::debug_toggle(), 3.1);
  send(proto::mode_request(proto::Action::SelectMode, proto::kModeNormal), 1.5);
  ASSERT_EQ(responses.size(), 3u);
  EXPECT_EQ(texts(), (std::vector<std::string>{" - Debug ON - ", " - Debug OFF - "}));
  EXPECT_EQ(cmensaje_debug, 5);

  lines.clear();
  send(proto::debug_toggle(), 0.05);
  EXPECT_EQ(texts(), (std::vector<std::string>{" - Debug ON - ", "X:1.00", "Y:0.00", "Z:-0.05", "M:1.00", ""}))
      << "the pending block at once, not a second later";
}

}  // namespace

// The scenario a user writes, run as korvalt-sim runs it.
TEST(ModesScenarioFile, FirstTestStepJustBeforeTheMillisWrapIsDueAtOnce) {
  const auto timeline = korvalt_test::run_scenario("first_step_wrap", "0.5 mode select test\n2 end\n",
                                                   {.start_ms = 4294966000u});
  const auto high = korvalt_test::lines_starting(timeline, "pin 8 HIGH");
  ASSERT_FALSE(high.empty());
  EXPECT_NEAR(high.front().seconds, 0.518, 0.01) << "the step follows the command, not the wrap at 1.296 s";
}

TEST(ModesScenarioFile, AMeasureNoLongerTakenRaisesNoAlarm) {
  // One knock, then test mode for half a minute and back to normal.
  const auto timeline = korvalt_test::run_scenario("frozen_measure",
                                                   "1.0 knock z 6.0 1000\n"
                                                   "1.5 mode select test\n"
                                                   "2.0 mode quick-test stop\n"
                                                   "2.5 rest z\n"
                                                   "35.0 mode select normal\n"
                                                   "45 end\n");
  const auto alarms = korvalt_test::lines_starting(timeline, "summary: alarms");
  ASSERT_EQ(alarms.size(), 1u);
  EXPECT_EQ(alarms[0].text, "summary: alarms light latched 1 ended 1, severe latched 1 ended 1");
  for (const char* pin : {"pin 8 HIGH", "pin 9 HIGH"})
    for (const auto& l : korvalt_test::lines_starting(timeline, pin)) EXPECT_LT(l.seconds, 2.0) << l.text;
}

// The measure is cleared on entering test or diagnostic mode, where it is not
// taken; a select of normal while in normal mode leaves an event counting.
TEST(ModesScenarioFile, SelectingNormalInNormalModeLeavesAPersistenceCountGoing) {
  const auto timeline = korvalt_test::run_scenario("normal_again",
                                                   "0.2 rest z\n"
                                                   "1.0 write 3 5 0x0B 0xB8\n"  // light: 0.5 g, 3000 ms
                                                   "3.0 mode select normal\n"
                                                   "8.0 end\n");
  const auto written = korvalt_test::lines_starting(timeline, "frame: write sub 0 position 3 result done");
  const auto latched = korvalt_test::lines_starting(timeline, "alarm: light latched");
  ASSERT_EQ(written.size(), 1u);
  ASSERT_EQ(latched.size(), 1u);
  EXPECT_NEAR(latched[0].seconds - written[0].seconds, 3.0, 0.02) << "not 3 s after the select";
}
