// The 1 ms tick as a routine: the INT1 debounce, the cascaded dividers, the
// countdowns and the debug message codes, tick by tick.
#include <Arduino.h>
#include <gtest/gtest.h>

#include <string>

#include "board/sim/host/virtual_device.h"
#include "firmware/globals.h"

namespace {

using board::sim::VirtualDevice;

class Tick : public ::testing::Test {
 protected:
  Tick() {
    device.board().pins().connect(17, [this](board::sim::Cycles) { return int1; });
    pinMode(17, PIO_INPUT_PULLDOWN);  // as the firmware's start-up sets it
  }
  // One tick per character: 'H' INT1 high, 'L' low.
  void ticks(const std::string& levels) {
    for (char c : levels) {
      int1 = c == 'H';
      interrupcion_timer_cada_miliseg();
    }
  }
  void ticks(int n) {
    for (int i = 0; i < n; ++i) interrupcion_timer_cada_miliseg();
  }

  VirtualDevice device;
  bool int1 = false;
};

struct DebounceCase {
  const char* levels;
  int cestado;
  int cdatos_ready;
  int on;
  int off;
};

TEST_F(Tick, Int1DebounceFollowsThePinOnTheThirdTick) {
  const DebounceCase cases[] = {
      {"HH", 0, 0, 2, 0},           // two ticks high: not yet
      {"HHH", 1, 1, 0, 0},          // third tick high: level and data ready
      {"HHL", 0, 0, 0, 0},          // a low tick restarts the count
      {"HHLHH", 0, 0, 2, 0},
      {"HHHHHHHH", 1, 1, 0, 0},     // staying high raises data ready once
      {"HHHLL", 1, 1, 0, 2},        // low glitch of two ticks ignored
      {"HHHLLH", 1, 1, 0, 0},       // and its count reset on the next high
      {"HHHLLL", 0, 1, 0, 0},       // falling edge leaves data ready alone
  };
  for (const auto& c : cases) {
    cestado_int1 = cseguridad_on_int1 = cseguridad_off_int1 = cdatos_ready = 0;
    ticks(c.levels);
    EXPECT_EQ(cestado_int1, c.cestado) << c.levels;
    EXPECT_EQ(cdatos_ready, c.cdatos_ready) << c.levels;
    EXPECT_EQ(cseguridad_on_int1, c.on) << c.levels;
    EXPECT_EQ(cseguridad_off_int1, c.off) << c.levels;
  }
}

TEST_F(Tick, DataReadyRaisedAgainOnlyAfterTheLevelFellAndRose) {
  ticks("HHH");
  cdatos_ready = 0;  // the main loop took the sample
  ticks("HHHHH");
  EXPECT_EQ(cdatos_ready, 0);
  ticks("LLLHH");
  EXPECT_EQ(cdatos_ready, 0);
  ticks("H");
  EXPECT_EQ(cdatos_ready, 1);
}

struct DividerCase {
  int after_ticks;
  int c10ms;
  int c100ms;
  int c1s;
  int led;
  int timeout;
};

TEST_F(Tick, DividersLedPhaseAndSilenceCountdown) {
  const DividerCase cases[] = {
      {9, 9, 0, 0, 0, 10},      {10, 0, 1, 0, 0, 10},  {99, 9, 9, 0, 0, 10},
      {100, 0, 0, 1, 1, 9},     {200, 0, 0, 2, 2, 8},  {999, 9, 9, 9, 9, 1},
      {1000, 0, 0, 0, 0, 0},    {1100, 0, 0, 1, 1, 0},  // countdown stays at 0
      {2500, 0, 0, 5, 5, 0},
  };
  int done = 0;
  for (const auto& c : cases) {
    ticks(c.after_ticks - done);
    done = c.after_ticks;
    EXPECT_EQ(cacciones_cada_10ms, c.c10ms) << "tick " << done;
    EXPECT_EQ(cacciones_cada_100ms, c.c100ms) << "tick " << done;
    EXPECT_EQ(cacciones_cada_1s, c.c1s) << "tick " << done;
    EXPECT_EQ(ctimer_led_estado, c.led) << "tick " << done;
    EXPECT_EQ(ctimeout_acelerometro, c.timeout) << "tick " << done;
  }
}

TEST_F(Tick, StatusCodeOnEverySecondStepWithDebugOnAndNothingPending) {
  ticks(999);
  cdebug = 1;
  EXPECT_EQ(cmensaje_debug, 0);
  ticks(1);  // tick 1000: the first 1 s step
  EXPECT_EQ(cmensaje_debug, 5);
  cmensaje_debug = 3;
  ticks(1000);
  EXPECT_EQ(cmensaje_debug, 3) << "a pending code is not replaced by the status";
  cdebug = 0;
  cmensaje_debug = 0;
  ticks(1000);
  EXPECT_EQ(cmensaje_debug, 0) << "nothing posted with debug off";
}

struct AlarmCase {
  const char* name;
  int grave_time;
  int leve_time;
  int cdebug;
  int steps;  // 100 ms steps run
  int grave_after;
  int leve_after;
  int grave_flag;
  int leve_flag;
  int code;
};

TEST_F(Tick, AlarmCountdownsClearTheirAlarmAndPostTheirCode) {
  const AlarmCase cases[] = {
      {"severe runs out", 3, 0, 1, 3, 0, 0, 0, 1, 2},
      {"one step short", 3, 0, 1, 2, 1, 0, 1, 1, 0},
      {"light runs out", 0, 2, 1, 2, 0, 0, 1, 0, 4},
      {"both in one step: light wins", 1, 1, 1, 1, 0, 0, 0, 0, 4},
      {"debug off posts nothing", 1, 0, 0, 1, 0, 0, 0, 1, 0},
      {"zero is left alone", 0, 0, 1, 1, 0, 0, 1, 1, 0},
  };
  for (const auto& c : cases) {
    cacciones_cada_10ms = cacciones_cada_100ms = 0;
    cacciones_cada_1s = 5;  // keep the 1 s step out of the way
    itemporizado_impacto_grave = static_cast<uint16_t>(c.grave_time);
    itemporizado_impacto_leve = static_cast<uint16_t>(c.leve_time);
    cimpacto_grave = cimpacto_leve = 1;
    cdebug = static_cast<uint8_t>(c.cdebug);
    cmensaje_debug = 0;
    ticks(100 * c.steps);
    EXPECT_EQ(itemporizado_impacto_grave, c.grave_after) << c.name;
    EXPECT_EQ(itemporizado_impacto_leve, c.leve_after) << c.name;
    EXPECT_EQ(cimpacto_grave, c.grave_flag) << c.name;
    EXPECT_EQ(cimpacto_leve, c.leve_flag) << c.name;
    EXPECT_EQ(cmensaje_debug, c.code) << c.name;
  }
}

TEST_F(Tick, AlarmEndReplacesAPendingCode) {
  itemporizado_impacto_grave = 1;
  cimpacto_grave = 1;
  cdebug = 1;
  cmensaje_debug = 5;
  ticks(100);
  EXPECT_EQ(cmensaje_debug, 2);
}

}  // namespace
