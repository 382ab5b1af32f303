// Impact detection in the tick, severe and light level, tick by tick: the
// persistence count against the delay, the event values, the latch, the
// debug codes and how long an alarm lasts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "board/sim/host/virtual_device.h"
#include "firmware/globals.h"

namespace {

using board::sim::VirtualDevice;

// The variables of one level, so one table serves both.
struct Level {
  const char* name;
  std::uint8_t& flag;
  std::uint8_t& enable;
  float& threshold;
  std::uint16_t& delay;
  std::uint8_t& alarm_time;
  std::uint16_t& counter;
  std::uint16_t& remaining;
  float* values;
};

Level severe() {
  return {"severe", cimpacto_grave, config_impacto.cenable_grave, config_impacto.fumbral_impacto_grave,
          config_impacto.iretardo_impacto_grave, config_impacto.ctiempo_alarma_impacto_grave,
          iretardo_impacto_grave, itemporizado_impacto_grave, fvalores_grave};
}
Level light() {
  return {"light", cimpacto_leve, config_impacto.cenable_leve, config_impacto.fumbral_impacto_leve,
          config_impacto.iretardo_impacto_leve, config_impacto.ctiempo_alarma_impacto_leve,
          iretardo_impacto_leve, itemporizado_impacto_leve, fvalores_leve};
}

class Detection : public ::testing::Test {
 protected:
  // INT1 stays low (pull-down): the debounce does nothing. The timer is not
  // started; the test calls the tick itself.
  Detection() {
    config_impacto.ceje = 3;
    for (Level l : {severe(), light()}) set(l, 1, 4.0f, 0, 5);
  }
  static void set(Level& l, std::uint8_t enable, float threshold, std::uint16_t delay, std::uint8_t seconds) {
    l.enable = enable;
    l.threshold = threshold;
    l.delay = delay;
    l.alarm_time = seconds;
  }
  static void tick(float m) {
    fmedida = m;
    interrupcion_timer_cada_miliseg();
  }
  static void ticks(const std::vector<float>& measures) {
    for (float m : measures) tick(m);
  }
  // Ticks with the measure m until the level latches; the tick count, or 0
  // if it has not latched after `limit` ticks.
  static int ticks_to_latch(Level& l, float m, int limit) {
    for (int n = 1; n <= limit; ++n) {
      tick(m);
      if (l.flag == 1) return n;
    }
    return 0;
  }

  VirtualDevice device;
};

struct EventCase {
  const char* name;
  std::uint8_t enable;
  std::uint16_t delay;
  std::uint8_t flag_before;
  std::uint16_t counter_before;
  float tr_before, pk_before, al_before;
  std::vector<float> measures;  // threshold 4.0 g
  std::uint8_t flag;
  std::uint16_t counter;
  float tr, pk, al;
};

TEST_F(Detection, CountEventValuesAndLatchForEachLevel) {
  const EventCase cases[] = {
      {"equal to the threshold is not above", 1, 5, 0, 0, 0, 0, 0, {5, 6, 4.0f}, 0, 0, 0, 0, 0},
      {"delay 0 latches on the first tick above", 1, 0, 0, 0, 0, 0, 0, {5}, 1, 0, 5, 0, 5},
      {"delay 0 keeps an earlier peak", 1, 0, 0, 0, 0, 7, 1, {5}, 1, 0, 5, 7, 5},
      {"constant measure: tr, pk and al alike", 1, 1, 0, 0, 0, 0, 0, {5, 5}, 1, 0, 5, 5, 5},
      {"rising measure", 1, 2, 0, 0, 0, 0, 0, {4.5f, 5, 6}, 1, 0, 4.5f, 6, 6},
      {"peak is the highest, not the latest", 1, 5, 0, 0, 0, 0, 0, {6, 7, 5}, 0, 3, 6, 7, 0},
      {"a dip resets count, tr and pk; al stays", 1, 5, 0, 0, 0, 0, 9, {5, 5, 3}, 0, 0, 0, 0, 9},
      {"a latched level is frozen", 1, 0, 1, 0, 5, 6, 7, {9, 9, 1}, 1, 0, 5, 6, 7},
      {"a disabled level is frozen", 0, 0, 0, 3, 5, 6, 7, {9, 9, 1}, 0, 3, 5, 6, 7},
      {"enable 2 counts as disabled", 2, 0, 0, 3, 5, 6, 7, {9, 1}, 0, 3, 5, 6, 7},
      {"counting goes on from a frozen count", 1, 4, 0, 3, 5, 6, 0, {8, 8}, 1, 0, 5, 8, 8},
      {"tr left by an earlier event is kept", 1, 1, 0, 0, 4.2f, 0, 0, {5, 5}, 1, 0, 4.2f, 5, 5},
  };
  for (Level l : {severe(), light()}) {
    Level other = l.values == fvalores_grave ? light() : severe();
    for (const auto& c : cases) {
      other.enable = 0;
      set(l, c.enable, 4.0f, c.delay, 5);
      l.flag = c.flag_before;
      l.counter = c.counter_before;
      l.values[0] = c.tr_before;
      l.values[1] = c.pk_before;
      l.values[2] = c.al_before;
      ticks(c.measures);
      const std::string what = std::string(l.name) + ": " + c.name;
      EXPECT_EQ(l.flag, c.flag) << what;
      EXPECT_EQ(l.counter, c.counter) << what;
      EXPECT_EQ(l.values[0], c.tr) << what;
      EXPECT_EQ(l.values[1], c.pk) << what;
      EXPECT_EQ(l.values[2], c.al) << what;
      if (c.flag == 1 && c.flag_before == 0) EXPECT_EQ(l.remaining, 50) << what << ": 5 s in 100 ms units";
      EXPECT_EQ(other.flag, 0) << what << ": the other level, disabled, stays idle";
      l.flag = 0;
    }
  }
}

TEST_F(Detection, DelayCountsTicksAboveAndOneTickAtTheThresholdRestartsIt) {
  struct Case {
    std::uint16_t delay;
    int ticks_above_first;  // then one tick at the threshold, if not 0
    int expected;            // ticks above from the restart to the latch
  };
  const Case cases[] = {
      {0, 0, 1}, {1, 0, 2}, {100, 0, 101}, {100, 100, 101}, {100, 1, 101}, {1000, 0, 1001}, {65534, 0, 65535},
  };
  for (Level l : {severe(), light()}) {
    for (const auto& c : cases) {
      set(l, 1, 4.0f, c.delay, 5);
      l.flag = 0;
      l.counter = 0;
      for (int i = 0; i < c.ticks_above_first; ++i) tick(4.5f);
      if (c.ticks_above_first != 0) {
        ASSERT_EQ(l.flag, 0) << l.name << " delay " << c.delay;
        tick(4.0f);
        EXPECT_EQ(l.counter, 0) << l.name;
      }
      EXPECT_EQ(ticks_to_latch(l, 4.5f, 70000), c.expected) << l.name << " delay " << c.delay;
    }
  }
}

struct CodeCase {
  const char* name;
  bool severe_latches;
  bool light_latches;
  std::uint8_t cdebug;
  std::uint8_t pending;
  std::uint8_t code;
};

TEST_F(Detection, LatchCodesSevereReplacesLightOnlyIntoNothingPending) {
  const CodeCase cases[] = {
      {"severe", true, false, 1, 0, 1},
      {"severe replaces a pending status", true, false, 1, 5, 1},
      {"severe replaces a pending light latch", true, false, 1, 3, 1},
      {"light", false, true, 1, 0, 3},
      {"light does not replace a status", false, true, 1, 5, 5},
      {"light does not replace an alarm end", false, true, 1, 2, 2},
      {"both in one tick: severe first, light finds it pending", true, true, 1, 0, 1},
      {"debug off posts nothing", true, true, 0, 0, 0},
      {"debug 2 counts as off", true, true, 2, 0, 0},
  };
  for (const auto& c : cases) {
    Level s = severe();
    Level l = light();
    set(s, c.severe_latches ? 1 : 0, 4.0f, 3, 5);
    set(l, c.light_latches ? 1 : 0, 2.0f, 3, 5);
    s.flag = l.flag = 0;
    s.counter = l.counter = 0;
    cdebug = c.cdebug;
    cmensaje_debug = c.pending;
    ticks({6, 6, 6});
    EXPECT_EQ(s.flag, 0) << c.name << ": not before the delay";
    EXPECT_EQ(cmensaje_debug, c.pending) << c.name;
    tick(6);
    EXPECT_EQ(s.flag, c.severe_latches ? 1 : 0) << c.name;
    EXPECT_EQ(l.flag, c.light_latches ? 1 : 0) << c.name;
    EXPECT_EQ(cmensaje_debug, c.code) << c.name;
  }
}

TEST_F(Detection, ComparisonsAgreeWithTheFloatOperatorsAtTheEdges) {
  // The tick orders floats by their bit patterns; every pair here must come
  // out as the float operators say.
  const float tiny = std::numeric_limits<float>::denorm_min();
  const float inf = std::numeric_limits<float>::infinity();
  const float values[] = {0.0f, -0.0f, tiny, -tiny, 0.0039f, 1.0f, 3.9999998f, 4.0f, 4.0000005f,
                          -1.0f, -4.0f, 1e30f, -1e30f, inf, -inf};
  for (Level l : {severe(), light()}) {
    for (float threshold : values) {
      for (float m : values) {
        for (float pk : {0.0f, -2.0f, 4.0f}) {
          set(l, 1, threshold, 5, 5);
          l.flag = 0;
          l.counter = 0;
          l.values[0] = 1.0f;  // tr recorded: the tick looks at pk
          l.values[1] = pk;
          tick(m);
          const bool above = m > threshold;
          EXPECT_EQ(l.counter, above ? 1 : 0) << l.name << ": " << m << " > " << threshold;
          if (above) EXPECT_EQ(l.values[1], pk < m ? m : pk) << l.name << ": pk " << pk << " m " << m;
        }
      }
      // tr: 0.0 and -0.0 both mean none recorded yet.
      for (float tr : {0.0f, -0.0f, tiny}) {
        set(l, 1, -inf, 5, 5);
        l.counter = 0;
        l.values[0] = tr;
        l.values[1] = 0.0f;
        tick(2.0f);
        EXPECT_EQ(l.values[0], tr == 0.0f ? 2.0f : tr) << l.name << ": tr " << tr;
      }
    }
  }
}

TEST_F(Detection, AlarmLastsFromTSecondsLess100msToTSecondsLess1ms) {
  // Latch on every tick of the 100 ms period in turn and count the ticks
  // at whose end the alarm is still on, the latch tick included.
  for (const std::uint8_t seconds : {1, 5}) {
    Level s = severe();
    set(s, 1, 4.0f, 0, seconds);
    light().enable = 0;
    int shortest = 1 << 30;
    int longest = 0;
    for (int phase = 0; phase < 100; ++phase) {
      cacciones_cada_1s = 0;
      cacciones_cada_100ms = static_cast<std::uint8_t>(phase / 10);
      cacciones_cada_10ms = static_cast<std::uint8_t>(phase % 10);
      tick(5);
      ASSERT_EQ(s.flag, 1);
      // Loaded with 10 T; a 100 ms step in the latch tick itself counts as the first.
      ASSERT_EQ(s.remaining, 10 * seconds - (phase == 99 ? 1 : 0)) << phase;
      int on = 1;
      fmedida = 0;  // below the threshold: no new event once it ends
      while (s.flag == 1 && on < 20000) {
        interrupcion_timer_cada_miliseg();
        if (s.flag == 1) ++on;
      }
      shortest = std::min(shortest, on);
      longest = std::max(longest, on);
    }
    EXPECT_EQ(shortest, 1000 * seconds - 100) << seconds << " s";
    EXPECT_EQ(longest, 1000 * seconds - 1) << seconds << " s";
  }
}

TEST_F(Detection, AlarmTimeZeroDoesNotEndByItself) {
  Level l = light();
  set(l, 1, 2.0f, 0, 0);
  severe().enable = 0;
  tick(3);
  ASSERT_EQ(l.flag, 1);
  EXPECT_EQ(l.remaining, 0);
  for (int i = 0; i < 3000; ++i) tick(0);
  EXPECT_EQ(l.flag, 1);
}

TEST_F(Detection, AlarmEndingWhileStillAboveStartsANewEventOfItsOwn) {
  Level s = severe();
  set(s, 1, 4.0f, 2, 1);
  light().enable = 0;
  cacciones_cada_10ms = cacciones_cada_100ms = cacciones_cada_1s = 0;
  ticks({5, 6, 7});  // latches on the third tick
  ASSERT_EQ(s.flag, 1);
  while (s.flag == 1) tick(6.5f);  // still above while the alarm runs
  EXPECT_EQ(s.counter, 0) << "the tick that ends the alarm is past its detection";
  EXPECT_EQ(s.values[0], 0) << "tr of the ended event is gone";
  EXPECT_EQ(s.values[1], 0) << "pk of the ended event is gone";
  EXPECT_EQ(s.values[2], 7) << "al stays until the next latch";
  ticks({4.5f, 4.8f});
  EXPECT_EQ(s.flag, 0);
  EXPECT_EQ(s.counter, 2) << "a new event begins";
  ticks({4.6f});
  ASSERT_EQ(s.flag, 1);
  EXPECT_EQ(s.values[0], 4.5f) << "tr: its own first measure";
  EXPECT_EQ(s.values[1], 4.8f) << "pk: its own highest, below the ended event's 7";
  EXPECT_EQ(s.values[2], 4.6f);
}

}  // namespace
