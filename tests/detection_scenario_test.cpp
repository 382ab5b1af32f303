// Knocks on the whole device in virtual time: the accelerometer feels them,
// the firmware averages, measures and detects, and the alarm outputs and the
// LED show them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "board/sim/parts/signal_knocks.h"
#include "board/sim/parts/signal_source.h"
#include "board/sim/host/virtual_device.h"
#include "firmware/globals.h"

namespace {

using board::sim::Axis;
using board::sim::Cycles;
using board::sim::from_seconds;
using board::sim::Knock;
using board::sim::KnockShape;
using board::sim::KnockSource;
using board::sim::RestSource;
using board::sim::to_seconds;
using board::sim::VirtualDevice;

constexpr unsigned kPinLeve = 8;
constexpr unsigned kPinGrave = 9;
constexpr double kKnockAt = 1.0;  // s after power-on: start-up long done

// What each tick saw: the tick reads INT1 first, then compares the measure,
// so at its read of pin 17 the measure is the one it compares and the flags
// are those left by the ticks before.
struct TickView {
  Cycles time;
  float m;
  std::uint8_t grave;
  std::uint8_t leve;
};

class Knocks : public ::testing::Test {
 protected:
  Knocks() {
    device.board().pins().connect(17, [this](Cycles now) {
      seen.push_back({now, fmedida, cimpacto_grave, cimpacto_leve});
      return device.accelerometer().int1(now);
    });
  }

  // Power off and on: times below count from this power-on.
  void power_on_again() {
    device.power_cycle();
    origin = device.seconds();
    seen.clear();
  }
  // Runs until this long after power-on.
  void run_to(double s) { device.run_until(from_seconds(origin + s)); }
  double since_power_on(double t) const { return t - origin; }

  // Lying still with 1 g on Z, and these knocks (times from power-on).
  void feel(std::vector<Knock> knocks) {
    device.accelerometer().set_source(
        std::make_unique<KnockSource>(std::make_unique<RestSource>(Axis::Z, 1.0), std::move(knocks)));
  }
  Knock square(double at, double ms, Axis axis, double g) const {
    return {from_seconds(origin + at), from_seconds(ms / 1000.0), axis, g, KnockShape::Square};
  }

  // The first change of a pin to a level at or after a time.
  std::optional<double> first_change(unsigned pin, bool high, double after) const {
    for (const auto& c : device.pin_trace()) {
      if (c.pin == pin && to_seconds(c.time) >= after &&
          c.drive == (high ? board::sim::Drive::High : board::sim::Drive::Low))
        return since_power_on(to_seconds(c.time));
    }
    return std::nullopt;
  }
  bool ever_high(unsigned pin) const { return first_change(pin, true, 0.0).has_value(); }

  // Ticks from the first one that compared a measure above the threshold to
  // the one that latched, both counted; 0 if the level never latched.
  int ticks_above_until_latch(float threshold, std::uint8_t TickView::*flag) const {
    int run = 0;
    for (std::size_t i = 0; i + 1 < seen.size(); ++i) {
      if (seen[i].*flag == 1) continue;
      run = seen[i].m > threshold ? run + 1 : 0;
      if (seen[i + 1].*flag == 1) return run;
    }
    return 0;
  }

  VirtualDevice device;
  double origin = 0.0;
  std::vector<TickView> seen;
};

TEST_F(Knocks, SixGOnZFor150msLatchesBothLevelsAndTheOutputsFallBackAfterTheAlarmTimes) {
  feel({square(kKnockAt, 150, Axis::Z, 6.0)});
  run_to(kKnockAt + 0.3);
  const auto grave_on = first_change(kPinGrave, true, kKnockAt);
  const auto leve_on = first_change(kPinLeve, true, kKnockAt);
  ASSERT_TRUE(grave_on && leve_on);
  // 100 ms of persistence, plus the way of the samples: the FIFO's backlog,
  // the batch read over I2C, the debounce of INT1 and the pass (about 40 ms
  // with 5 samples a batch; a batch of 10 or 15 takes longer to read).
  EXPECT_GT(*grave_on - kKnockAt, 0.100);
  EXPECT_LT(*grave_on - kKnockAt, 0.160);
  EXPECT_EQ(cimpacto_grave, 1);
  EXPECT_EQ(cimpacto_leve, 1);
  EXPECT_EQ(cled_estado, 3);

  // Pattern 3 for the next second: pin 7 changes on each 100 ms phase, pin 6 stays HIGH.
  const auto changes_before = device.pin_trace().size();
  device.run_for(1.0);
  std::vector<double> led7;
  for (std::size_t i = changes_before; i < device.pin_trace().size(); ++i) {
    const auto& c = device.pin_trace()[i];
    if (c.pin == 7) led7.push_back(to_seconds(c.time));
    EXPECT_NE(c.pin, 6u) << "pin 6 stays HIGH under pattern 3";
  }
  EXPECT_GE(led7.size(), 9u);
  for (std::size_t i = 1; i < led7.size(); ++i) EXPECT_NEAR(led7[i] - led7[i - 1], 0.100, 0.010);

  // Each output falls back after its alarm time, between T - 100 ms and
  // T - 1 ms after the latch (plus the pass that drives the pin).
  const double t_grave = config_impacto.ctiempo_alarma_impacto_grave;
  const double t_leve = config_impacto.ctiempo_alarma_impacto_leve;
  device.run_for(std::max(t_grave, t_leve));
  const auto grave_off = first_change(kPinGrave, false, *grave_on);
  const auto leve_off = first_change(kPinLeve, false, *leve_on);
  ASSERT_TRUE(grave_off && leve_off);
  EXPECT_GT(*grave_off - *grave_on, t_grave - 0.110);
  EXPECT_LT(*grave_off - *grave_on, t_grave + 0.010);
  EXPECT_GT(*leve_off - *leve_on, t_leve - 0.110);
  EXPECT_LT(*leve_off - *leve_on, t_leve + 0.010);
  EXPECT_EQ(cled_estado, 1);
}

TEST_F(Knocks, AKnockBelowTheLightThresholdLatchesNothing) {
  run_to(0.5);
  const double below = config_impacto.fumbral_impacto_leve - 0.2;
  feel({square(kKnockAt, 300, Axis::Z, below)});
  run_to(kKnockAt + 0.5);
  float highest = 0;
  for (const auto& t : seen) highest = std::max(highest, t.m);
  EXPECT_GT(highest, below - 0.1) << "the knock was measured";
  EXPECT_FALSE(ever_high(kPinLeve));
  EXPECT_FALSE(ever_high(kPinGrave));
  EXPECT_EQ(iretardo_impacto_leve, 0);
}

TEST_F(Knocks, DelayCountsTheMillisecondsAboveTheThreshold) {
  for (const std::uint16_t delay : {0, 100, 37}) {
    SCOPED_TRACE(delay);
    power_on_again();
    feel({square(kKnockAt, 200, Axis::Z, 6.0)});
    run_to(0.5);
    config_impacto.iretardo_impacto_grave = delay;
    run_to(kKnockAt + 0.3);
    EXPECT_EQ(ticks_above_until_latch(config_impacto.fumbral_impacto_grave, &TickView::grave), delay + 1);
  }
}

TEST_F(Knocks, OneTickAtTheThresholdRestartsTheDelay) {
  // 80 ms above, a dip of 30 ms, 80 ms above: 160 ms above in all, but never
  // 101 in a row.
  feel({square(kKnockAt, 80, Axis::Z, 6.0), square(kKnockAt + 0.110, 80, Axis::Z, 6.0)});
  run_to(kKnockAt + 0.4);
  const float threshold = config_impacto.fumbral_impacto_grave;
  int run = 0, longest = 0, runs = 0;
  for (const auto& t : seen) {
    if (t.m > threshold) {
      if (run++ == 0) ++runs;
      longest = std::max(longest, run);
    } else {
      run = 0;
    }
  }
  EXPECT_EQ(runs, 2);
  EXPECT_LT(longest, 101);
  EXPECT_FALSE(ever_high(kPinGrave));
}

TEST_F(Knocks, InvertedOutputRestsHighAndFallsWithTheAlarm) {
  feel({square(kKnockAt, 150, Axis::Z, 6.0)});
  run_to(0.5);
  config_impacto.cinvertir_grave = 1;
  config_impacto.ctiempo_alarma_impacto_grave = 1;
  run_to(0.6);
  EXPECT_TRUE(device.pin(kPinGrave)) << "inverted, no alarm";
  run_to(kKnockAt + 0.3);
  EXPECT_EQ(cimpacto_grave, 1);
  EXPECT_FALSE(device.pin(kPinGrave)) << "inverted, alarm on";
  device.run_for(1.0);
  EXPECT_EQ(cimpacto_grave, 0);
  EXPECT_TRUE(device.pin(kPinGrave));
}

TEST_F(Knocks, DisablingALevelWhileItsAlarmIsOnCancelsItAtOnce) {
  feel({square(kKnockAt, 150, Axis::Z, 6.0)});
  run_to(kKnockAt + 0.3);
  ASSERT_EQ(cimpacto_leve, 1);
  ASSERT_EQ(cimpacto_grave, 1);
  const std::uint16_t remaining = itemporizado_impacto_leve;

  config_impacto.cenable_leve = 0;
  device.run_for(0.01);
  EXPECT_FALSE(device.pin(kPinLeve));
  EXPECT_EQ(cimpacto_leve, 0);
  EXPECT_EQ(cled_estado, 3) << "the severe alarm still shows";
  EXPECT_GE(itemporizado_impacto_leve + 1, remaining) << "the remaining time is left alone";

  config_impacto.cenable_grave = 0;
  device.run_for(0.01);
  EXPECT_FALSE(device.pin(kPinGrave));
  EXPECT_EQ(cled_estado, 1);
  device.run_for(0.5);
  EXPECT_LT(itemporizado_impacto_leve, remaining) << "the remaining time keeps counting down";
}

TEST_F(Knocks, AxisSelectorPicksWhatIsMeasured) {
  struct Case {
    std::uint8_t ceje;
    Axis knock;
    double g;
    bool latches;
  };
  const Case cases[] = {
      {0, Axis::X, 6.0, true},  {0, Axis::Z, 6.0, false}, {1, Axis::Y, -6.0, true}, {1, Axis::X, 6.0, false},
      {2, Axis::Z, -6.0, true}, {2, Axis::Y, 6.0, false}, {3, Axis::X, 6.0, true},  {3, Axis::Z, -6.0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "ceje " << int(c.ceje) << " knock on " << int(c.knock) << " of " << c.g);
    power_on_again();
    feel({square(kKnockAt, 150, c.knock, c.g)});
    run_to(0.5);
    config_impacto.ceje = c.ceje;
    run_to(0.7);
    // At rest, 1 g on Z reads 256 counts: 0.9984 g on that axis; the
    // magnitude of a perfect square is one count less.
    const std::uint32_t rest = c.ceje == 2 ? 256 : c.ceje == 3 ? 255 : 0;
    EXPECT_EQ(fmedida, static_cast<float>(rest * 0.0039));
    run_to(kKnockAt + 0.3);
    EXPECT_EQ(cimpacto_grave == 1, c.latches);
    EXPECT_EQ(device.pin(kPinGrave), c.latches);
  }
}

}  // namespace
