// The alarm outputs with their enable and invert, and the status LED
// patterns, as a normal pass drives them.
#include <Arduino.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "board/sim/host/virtual_device.h"
#include "tests/support/stored_area.h"
#include "firmware/globals.h"
#include "firmware/setup.h"

namespace {

using board::sim::Drive;
using board::sim::VirtualDevice;

class Outputs : public ::testing::Test {
 protected:
  Outputs() { PinConfig(1); }
  char level(unsigned pin) { return device.board().pins().drive(pin) == Drive::High ? 'H' : 'L'; }

  VirtualDevice device;
};

// One output with the variables that drive it.
struct Output {
  unsigned pin;
  std::uint8_t& flag;
  std::uint8_t& enable;
  std::uint8_t& invert;
};

TEST_F(Outputs, EachOutputByEnableInvertAndFlag) {
  struct Case {
    std::uint8_t enable, invert, flag;
    char level;
    std::uint8_t flag_after;
  };
  const Case cases[] = {
      {1, 0, 0, 'L', 0}, {1, 0, 1, 'H', 1}, {1, 1, 0, 'H', 0}, {1, 1, 1, 'L', 1},
      {1, 2, 1, 'H', 1},  // invert 2 counts as 0
      {1, 0, 2, 'L', 2},  // flag 2 counts as 0
      {0, 0, 1, 'L', 0},  // disabled: LOW and the alarm is cancelled
      {0, 1, 0, 'L', 0},  // disabled wins over invert
      {2, 1, 1, 'L', 0},  // enable 2 is disabled
  };
  const Output outputs[] = {
      {8, cimpacto_leve, config_impacto.cenable_leve, config_impacto.cinvertir_leve},
      {9, cimpacto_grave, config_impacto.cenable_grave, config_impacto.cinvertir_grave},
      {11, cinclinacion_permanente, config_inclinacion.cenable_permanente, config_inclinacion.cinvertir_permanente},
      {10, cinclinacion_basculante, config_inclinacion.cenable_basculante, config_inclinacion.cinvertir_basculante},
  };
  for (const auto& out : outputs) {
    for (const auto& c : cases) {
      // Every other output enabled and inverted without alarm: HIGH, so a
      // write to the wrong pin shows.
      for (const auto& o : outputs) {
        o.enable = 1;
        o.invert = 1;
        o.flag = 0;
      }
      out.enable = c.enable;
      out.invert = c.invert;
      out.flag = c.flag;
      actualizar_salidas();
      const std::string what = "pin " + std::to_string(out.pin) + " enable " + std::to_string(c.enable) +
                               " invert " + std::to_string(c.invert) + " flag " + std::to_string(c.flag);
      EXPECT_EQ(level(out.pin), c.level) << what;
      EXPECT_EQ(out.flag, c.flag_after) << what;
      for (const auto& o : outputs) {
        if (o.pin != out.pin) EXPECT_EQ(level(o.pin), 'H') << what << ": pin " << o.pin << " untouched";
      }
    }
  }
}

TEST_F(Outputs, DisablingAnActiveAlarmLeavesItsRemainingTimeCounting) {
  config_impacto.cenable_leve = 0;
  cimpacto_leve = 1;
  itemporizado_impacto_leve = 37;
  actualizar_salidas();
  EXPECT_EQ(cimpacto_leve, 0);
  EXPECT_EQ(itemporizado_impacto_leve, 37);
}

// The LED levels of pins 7 and 6 for the phases 0 to 9.
struct LedCase {
  const char* name;
  std::uint8_t grave, leve, permanente, basculante;
  std::uint8_t pattern;
  const char* pin7;
  const char* pin6;
};

TEST_F(Outputs, LedPatternByTheMostImportantConditionForEveryPhase) {
  const char* rest7 = "HHHHHHHHHH";
  const char* rest6 = "LLHHHHHHHH";
  const char* light7 = "LLHHHHHHHH";
  const char* severe7 = "LHLHLHLHLH";
  const char* high = "HHHHHHHHHH";
  const LedCase cases[] = {
      {"no alarm", 0, 0, 0, 0, 1, rest7, rest6},
      {"light alarm", 0, 1, 0, 0, 2, light7, high},
      {"severe alarm", 1, 0, 0, 0, 3, severe7, high},
      {"both alarms", 1, 1, 0, 0, 3, severe7, high},
      {"permanent tilt", 0, 0, 1, 0, 3, severe7, high},
      {"rocking tilt", 0, 0, 0, 1, 2, light7, high},
      {"light alarm comes before the permanent tilt", 0, 1, 1, 0, 2, light7, high},
      {"flags other than 1 count as 0", 2, 2, 2, 2, 1, rest7, rest6},
  };
  for (const auto& c : cases) {
    std::string pin7, pin6;
    for (std::uint8_t phase = 0; phase < 10; ++phase) {
      cimpacto_grave = c.grave;
      cimpacto_leve = c.leve;
      cinclinacion_permanente = c.permanente;
      cinclinacion_basculante = c.basculante;
      ctimer_led_estado = phase;
      cled_estado = 0;
      actualizar_led();
      EXPECT_EQ(cled_estado, c.pattern) << c.name;
      pin7 += level(7);
      pin6 += level(6);
    }
    EXPECT_EQ(pin7, c.pin7) << c.name;
    EXPECT_EQ(pin6, c.pin6) << c.name;
  }
}

TEST_F(Outputs, Pin7IsWrittenBeforePin6) {
  ctimer_led_estado = 0;
  actualizar_led();  // no alarm: 7 HIGH, 6 LOW
  cimpacto_leve = 1;
  device.board().pins().clear_trace();
  actualizar_led();  // light alarm: 7 LOW, 6 HIGH
  ASSERT_EQ(device.pin_trace().size(), 2u);
  EXPECT_EQ(device.pin_trace()[0].pin, 7u);
  EXPECT_EQ(device.pin_trace()[1].pin, 6u);
}

// Through whole passes: the outputs, then the pattern from the flags as the
// outputs left them, pin 7 before pin 6, every level on every pass.
class NormalPass : public ::testing::Test {
 protected:
  // Between two passes, where the test runs its own; a stored
  // configuration: start-up writes no flash and is over early.
  NormalPass() {
    device.set_flash_area(korvalt_test::first_start_flash());
    device.run_for(0.01);
    device.run_pass();
  }
  char level(unsigned pin) { return device.board().pins().drive(pin) == Drive::High ? 'H' : 'L'; }
  VirtualDevice device;
};

TEST_F(NormalPass, ADisabledSevereAlarmNeverShowsItsPattern) {
  config_impacto.cenable_grave = 0;
  cimpacto_grave = 1;
  ctimer_led_estado = 0;
  loop();
  EXPECT_EQ(cimpacto_grave, 0);
  EXPECT_EQ(cled_estado, 1);
  EXPECT_EQ(level(9), 'L');
}

TEST_F(NormalPass, DisablingTheActiveLightAlarmMovesTheLedToTheNextRule) {
  cimpacto_leve = 1;
  cimpacto_grave = 0;
  loop();
  EXPECT_EQ(level(8), 'H');
  EXPECT_EQ(cled_estado, 2);
  config_impacto.cenable_leve = 0;
  loop();
  EXPECT_EQ(level(8), 'L');
  EXPECT_EQ(cled_estado, 1);
}

TEST_F(NormalPass, WritesAllSixLevelsEveryPassOverridingAManualLevel) {
  ASSERT_EQ(ctimer_led_estado, 0);  // no alarm, phase 0: outputs LOW, 7 HIGH, 6 LOW, as left by the last pass
  // Each pin set by hand to the level the pass must not leave, so a pass
  // that skips any one of them leaves it wrong.
  const struct {
    unsigned pin;
    char manual, pass;
  } pins[] = {{8, 'H', 'L'}, {9, 'H', 'L'}, {10, 'H', 'L'}, {11, 'H', 'L'}, {7, 'L', 'H'}, {6, 'H', 'L'}};
  for (const auto& p : pins) digitalWrite(p.pin, p.manual == 'H' ? HIGH : LOW);
  const auto before = device.pin_trace().size();
  loop();
  for (const auto& p : pins) EXPECT_EQ(level(p.pin), p.pass) << "pin " << p.pin;
  EXPECT_EQ(device.pin_trace().size(), before + 6) << "each pin written once, to its level";
}

TEST_F(NormalPass, TestAndDiagnosticModesLeaveTheOutputsAlone) {
  for (std::uint8_t mode : {1, 100}) {
    test.en_test = mode;
    cimpacto_grave = 1;
    digitalWrite(9, LOW);
    digitalWrite(6, LOW);
    loop();
    EXPECT_EQ(level(9), 'L') << "mode " << int(mode);
    EXPECT_EQ(level(6), 'L') << "mode " << int(mode);
  }
  test.en_test = 0;
  loop();
  EXPECT_EQ(level(9), 'H') << "the first normal pass drives them again";
}

}  // namespace
