// The measure in g from the averaged sample, and when a normal pass takes it.
#include <gtest/gtest.h>

#include <cstdint>

#include "board/sim/host/virtual_device.h"
#include "firmware/globals.h"

namespace {

using board::sim::VirtualDevice;

// The product is formed in double and rounded once to float.
float in_g(std::uint32_t counts) { return static_cast<float>(counts * 0.0039); }

TEST(Measure, ByAxisSelectorScaledInDoubleAndRoundedOnce) {
  struct Case {
    const char* name;
    std::uint8_t ceje;
    std::int16_t x, y, z;
    std::uint32_t counts;
  };
  const Case cases[] = {
      {"X, negative count", 0, -300, 7, 9, 300},
      // 250 x 0.0039 is 0.975: once rounded it prints 0.98; a product in
      // single precision rounds below it and prints 0.97.
      {"X, a count whose single and double roundings differ", 0, 250, 0, 0, 250},
      {"Y only", 1, 100, -4096, 50, 4096},
      {"Z only", 2, -1, -2, 512, 512},
      {"Z zero", 2, 4000, 4000, 0, 0},
      {"magnitude of a perfect square is one less", 3, 3, 0, 0, 2},
      {"magnitude just above a square", 3, 3, 1, 0, 3},
      {"magnitude at rest of zero", 3, 0, 0, 0, 0},
      {"magnitude, 1 g on Z", 3, 0, 0, -256, 255},
      {"magnitude at 13-bit full scale", 3, -4096, -4096, -4096, 7094},
      {"magnitude of three axes", 3, 1000, -2000, 3000, 3741},  // 14e6 -> 3741.66
      {"selector above 3 takes the magnitude", 9, 3, 1, 0, 3},
      {"-32768 on an axis is 32768, not negative", 0, -32768, 0, 0, 32768},
      {"magnitude of 16-bit extremes without overflow", 3, -32768, -32768, -32768, 56755},
  };
  VirtualDevice device;
  for (const auto& c : cases) {
    config_impacto.ceje = c.ceje;
    fmedida = -1.0f;
    calcular_medida(aceleracion{c.x, c.y, c.z});
    EXPECT_EQ(fmedida, in_g(c.counts)) << c.name;
  }
  config_impacto.ceje = 0;
  calcular_medida(aceleracion{-300, 0, 0});
  EXPECT_FLOAT_EQ(fmedida, 1.17f);
}

// The pass takes the measure only in normal mode, on a sample, with a level
// enabled. The accelerometer is silent here (every read answers 255), so a
// taken measure is the value of an all-zero average.
TEST(Measure, TakenOnlyOnANormalPassWithASampleAndALevelEnabled) {
  struct Case {
    const char* name;
    std::uint8_t en_test;
    std::uint8_t datos_ready;
    std::uint8_t enable_leve, enable_grave;
    bool taken;
  };
  const Case cases[] = {
      {"both enabled", 0, 1, 1, 1, true},
      {"light only", 0, 1, 1, 0, true},
      {"severe only", 0, 1, 0, 1, true},
      {"both disabled", 0, 1, 0, 0, false},
      {"enable 2 is off", 0, 1, 2, 2, false},
      {"no sample ready", 0, 0, 1, 1, false},
      {"mode 2 is normal", 2, 1, 1, 1, true},
      {"test mode", 1, 1, 1, 1, false},
      {"diagnostic mode", 100, 1, 1, 1, false},
  };
  VirtualDevice device;
  device.run_for(0.01);
  constexpr float kBefore = 1.2345f;  // no multiple of 0.0039 g
  for (const auto& c : cases) {
    test.en_test = c.en_test;
    config_impacto.cenable_leve = c.enable_leve;
    config_impacto.cenable_grave = c.enable_grave;
    cdatos_ready = c.datos_ready;
    fmedida = kBefore;
    loop();
    EXPECT_EQ(fmedida != kBefore, c.taken) << c.name;
  }
}

}  // namespace
