// Test mode: the paced step once a second, the quick output test walking
// through the six pins, and the silence countdown of the test step.
#include <Arduino.h>
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "board/sim/host/virtual_device.h"
#include "firmware/globals.h"

namespace {

using board::sim::Cycles;
using board::sim::Drive;
using board::sim::VirtualDevice;

constexpr std::array<unsigned, 6> kPins = {8, 9, 11, 10, 7, 6};
using Levels = std::array<int, 6>;  // pins 8, 9, 11, 10, 7, 6

// The levels of the quick test's steps 0 to 3.
const Levels kStep[4] = {
    {1, 0, 0, 0, 1, 1},
    {0, 1, 0, 0, 0, 1},
    {0, 0, 1, 0, 1, 1},
    {0, 0, 0, 1, 1, 0},
};

struct Step {
  Cycles time;
  Levels levels;
};

// The quick-test steps since `from`, as seen on the pins: the six writes of
// one step land within microseconds, so changes closer than 1 ms are one step.
std::vector<Step> steps_on_pins(const VirtualDevice& device, Cycles from) {
  Levels now{};
  for (std::size_t i = 0; i < kPins.size(); ++i) now[i] = device.pin(kPins[i]);
  // Replay the trace from its start to know the levels at `from`.
  Levels at{};
  std::vector<Step> steps;
  for (const auto& c : device.pin_trace()) {
    std::size_t i = 0;
    while (i < kPins.size() && kPins[i] != c.pin) ++i;
    if (i == kPins.size()) continue;
    at[i] = c.drive == Drive::High;
    if (c.time < from) continue;
    if (steps.empty() || c.time - steps.back().time > board::sim::kCpuHz / 1000)
      steps.push_back({c.time, at});
    else
      steps.back().levels = at;
  }
  if (!steps.empty()) EXPECT_EQ(steps.back().levels, now);
  return steps;
}

class TestMode : public ::testing::Test {
 protected:
  // Between two passes, where the test sets the mode as a command would.
  TestMode() {
    device.run_for(0.2);
    device.run_pass();
  }

  // What the mode command for test mode leaves: quick test from step 0.
  void enter_test_mode() {
    test.en_test = 1;
    test.test_rapido = 1;
    test.posicion_test_rapido = 0;
  }

  VirtualDevice device;
};

TEST_F(TestMode, QuickTestWalksThroughTheOutputsOneStepASecond) {
  const Cycles start = device.now();
  enter_test_mode();
  device.run_for(4.5);

  const auto steps = steps_on_pins(device, start);
  ASSERT_EQ(steps.size(), 5u);
  for (std::size_t k = 0; k < steps.size(); ++k) EXPECT_EQ(steps[k].levels, kStep[k % 4]) << "step " << k;
  EXPECT_LT(steps[0].time - start, board::sim::from_seconds(0.001)) << "first step on the first test pass";
  // A second counted from the end of each step's work (its sample read),
  // in whole milliseconds.
  for (std::size_t k = 1; k < steps.size(); ++k) {
    const double gap = board::sim::to_seconds(steps[k].time - steps[k - 1].time);
    EXPECT_GT(gap, 0.999) << "step " << k;
    EXPECT_LT(gap, 1.010) << "step " << k;
  }
  EXPECT_EQ(test.posicion_test_rapido, 1);
}

TEST_F(TestMode, ReentryWithinASecondWaitsForTheStoredTime) {
  enter_test_mode();
  device.run_for(0.5);
  const Cycles first = steps_on_pins(device, 0).back().time;
  test.en_test = 0;  // out and straight back in
  device.run_for(0.1);
  test.en_test = 1;  // the quick test goes on from where it was
  const Cycles reentry = device.now();
  device.run_for(1.0);
  const auto steps = steps_on_pins(device, reentry);
  ASSERT_EQ(steps.size(), 1u);
  EXPECT_EQ(steps[0].levels, kStep[1]);
  const double gap = board::sim::to_seconds(steps[0].time - first);
  EXPECT_GT(gap, 0.999);
  EXPECT_LT(gap, 1.010);
}

TEST(TestModeAcrossTheWrap, StepsStayOneSecondApartWhenMillisWraps) {
  // Up for 49.7 days: millis() wraps 1.5 s from now, inside a test session.
  VirtualDevice device(board::sim::DeviceOptions{.start_millis = 0xFFFFFFFFu - 1500u});
  device.run_for(0.2);
  const Cycles start = device.now();
  test.en_test = 1;
  test.test_rapido = 1;
  test.posicion_test_rapido = 0;
  device.run_for(4.5);
  const auto steps = steps_on_pins(device, start);
  ASSERT_EQ(steps.size(), 5u);
  for (std::size_t k = 1; k < steps.size(); ++k) {
    const double gap = board::sim::to_seconds(steps[k].time - steps[k - 1].time);
    EXPECT_GT(gap, 0.999) << "step " << k;
    EXPECT_LT(gap, 1.010) << "step " << k;
  }
}

TEST_F(TestMode, PinsSetBetweenStepsHoldUntilTheNextStep) {
  enter_test_mode();
  device.run_for(0.3);
  digitalWrite(10, HIGH);  // as a manual output command would
  device.run_for(0.5);
  EXPECT_TRUE(device.pin(10));
  device.run_for(0.5);
  EXPECT_FALSE(device.pin(10)) << "step 1 writes all six pins";
  EXPECT_TRUE(device.pin(9));
}

// Without a test flag the step only keeps the silence countdown from
// running out: no restart, no text, no pin change for as long as it lasts.
TEST_F(TestMode, WithoutTestFlagsTheCountdownNeverExpiresAndPinsStay) {
  test.en_test = 1;
  const auto lines = device.lines().size();
  const auto changes = device.pin_trace().size();
  device.run_for(5.0);
  EXPECT_EQ(device.lines().size(), lines);
  EXPECT_EQ(device.pin_trace().size(), changes);
}

struct CountdownCase {
  const char* what;
  std::uint8_t rapido;
  std::uint8_t acelerometro;
  std::uint8_t datos_ready;
  std::uint32_t next_step;  // t_actuacion_test, ms
  int countdown;            // expected after the step
  int datos_ready_after;    // -1: not looked at (the part may raise INT1 meanwhile)
  bool step_ran;
  bool answers = false;     // the part on the bus, else absent
};

TEST_F(TestMode, StepReloadsTheCountdownOnlyWhenItShouldAndSetsTheNextStepOneSecondOn) {
  const CountdownCase cases[] = {
      {"no flag", 0, 0, 0, 0, 20, 0, true},
      {"no flag, batch ready", 0, 0, 1, 0, 20, 1, true},
      {"quick test, no batch", 1, 0, 0, 0, 3, 0, true},
      {"quick test, batch read", 1, 0, 1, 0, 20, -1, true, true},
      {"quick test, batch, part silent", 1, 0, 1, 0, 3, 0, true},
      {"stream, no batch", 0, 1, 0, 0, 3, 0, true},
      {"stream, batch read", 0, 1, 1, 0, 20, -1, true, true},
      {"stream, batch, part silent", 0, 1, 1, 0, 3, 0, true},
      {"not yet time", 1, 1, 1, 0, 3, 1, false},
  };
  for (const auto& c : cases) {
    // Absent, the flags are set by hand: the part must not raise INT1 itself.
    device.accelerometer().clear_faults();
    if (!c.answers) device.accelerometer().set_absent(device.now());
    aceleracion ac{0, 0, 0};
    test.test_rapido = c.rapido;
    test.test_acelerometro = c.acelerometro;
    test.posicion_test_rapido = 0;
    // The next 100 ms step, the only one that counts down, is 100 ms away.
    cacciones_cada_10ms = 0;
    cacciones_cada_100ms = 0;
    ctimeout_acelerometro = 3;
    cdatos_ready = c.datos_ready;
    cestado_int1 = 0;
    // A step not yet due lies within the next second.
    const std::uint32_t next = c.step_ran ? c.next_step : millis() + 500;
    std::uint32_t t = next;
    paso_test(ac, t);
    EXPECT_EQ(ctimeout_acelerometro, c.countdown) << c.what;
    if (c.datos_ready_after >= 0) EXPECT_EQ(cdatos_ready, c.datos_ready_after) << c.what;
    if (c.step_ran) {
      // A fresh millis() at the end of the step's work, plus 1000: read
      // again straight after, it is still the same millisecond.
      EXPECT_EQ(t, millis() + 1000) << c.what;
    } else {
      EXPECT_EQ(t, next) << c.what;
    }
  }
}

}  // namespace
