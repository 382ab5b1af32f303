// The hand-overs between the tick and the main loop that are read, then
// cleared: the virtual board does take the tick between the two, and the
// firmware's masked clear keeps what the tick raised there.
#include <Arduino.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <vector>

#include "board/sim/host/virtual_device.h"
#include "tests/support/stored_area.h"
#include "firmware/eeprom_flash.h"
#include "firmware/globals.h"
#include "firmware/procesado.h"
#include "firmware/wdt.h"

namespace {

using board::sim::Cycles;
using board::sim::kNever;
using board::sim::VirtualDevice;

class Handover : public ::testing::Test {
 protected:
  Handover() {
    device.set_flash_area(korvalt_test::five_sample_flash());
    device.run_for(0.1);  // set-up done, the tick runs, samples flow
    device.board().pins().connect(17, [this](Cycles t) { return t >= int1_rises_at; });
  }

  struct Pass {
    std::uint64_t held_tick;  // 1 = the first tick of the pass; 0 none held
    std::uint64_t ticks;
  };

  // A normal pass with a batch waiting, started `offset` cycles after a
  // tick. INT1 rises just before tick `rise_tick` of the pass (0: stays low).
  Pass normal_pass(Cycles offset, std::uint64_t rise_tick) {
    device.board().spend(device.chip().tc0.next_event() - device.now() + offset);
    const Cycles first_tick = device.chip().tc0.next_event();
    const Cycles period = device.chip().tc0.period_cycles();
    int1_rises_at = rise_tick == 0 ? kNever : first_tick + (rise_tick - 1) * period - 1;
    cdatos_ready = 1;
    cestado_int1 = 0;
    cseguridad_on_int1 = 0;
    cseguridad_off_int1 = 0;
    auto& irq = device.board().interrupts();
    const auto held = irq.held_by_primask(TC0_IRQn);
    const auto matches = device.chip().tc0.matches();
    loop();
    const auto ticks = device.chip().tc0.matches() - matches;
    // Only pin and register accesses follow the masked clear, so a held tick
    // is the last of the pass.
    return {irq.held_by_primask(TC0_IRQn) != held ? ticks : 0, ticks};
  }

  VirtualDevice device;
  Cycles int1_rises_at = kNever;
};

TEST_F(Handover, DataReadyEdgeRaisedBetweenTestAndClearIsKept) {
  // Slide the start of a pass over a tick period, one cycle at a time, until
  // a tick request falls inside the test-and-clear of data ready. The
  // SysTick's phase moves from pass to pass and shifts the window with its
  // handler's time, so one sweep may step over it: up to three sweeps.
  Cycles offset = 0;
  Pass hit{0, 0};
  for (Cycles tries = 0; tries < 3 * 8001 && hit.held_tick == 0; ++tries) {
    offset = tries % 8001;
    hit = normal_pass(offset, 0);
  }
  ASSERT_NE(hit.held_tick, 0u) << "no alignment puts the tick in the window";
  ASSERT_GE(hit.held_tick, 3u) << "the batch's reads span several ticks";

  // Again near that alignment (the SysTick's phase has moved meanwhile),
  // now with INT1 rising so that the held tick is the third at the high
  // level: it raises the debounced level and a new data-ready edge right
  // between the test of the level and the clear of the flag. An unmasked
  // clear would run after that tick and wipe the edge out.
  int checked = 0;
  for (Cycles o = offset > 400 ? offset - 400 : 0; o < offset + 400 && checked == 0; ++o) {
    const Pass pass = normal_pass(o, hit.held_tick - 2);
    if (pass.held_tick != hit.held_tick) continue;
    ++checked;
    EXPECT_EQ(cestado_int1, 1) << "the held tick ran after the clear";
    EXPECT_EQ(cdatos_ready, 1) << "the edge raised in the window survives the clear";
  }
  EXPECT_EQ(checked, 1);
}

// What each tick sees of the configuration, recorded by a handler wrapped
// around the firmware's.
struct Seen {
  stconfig_impacto config;
  uint8_t muestras;
};
std::vector<Seen> seen_by_ticks;

void recording_tc0_handler() {
  seen_by_ticks.push_back({config_impacto, cmuestras_filtro});
  TC0_Handler();
}

bool same(const Seen& a, const stconfig_impacto& c, uint8_t muestras) {
  const auto& b = a.config;
  return a.muestras == muestras && b.ceje == c.ceje && b.cenable_leve == c.cenable_leve &&
         b.fumbral_impacto_leve == c.fumbral_impacto_leve && b.iretardo_impacto_leve == c.iretardo_impacto_leve &&
         b.ctiempo_alarma_impacto_leve == c.ctiempo_alarma_impacto_leve && b.cinvertir_leve == c.cinvertir_leve &&
         b.cenable_grave == c.cenable_grave && b.fumbral_impacto_grave == c.fumbral_impacto_grave &&
         b.iretardo_impacto_grave == c.iretardo_impacto_grave &&
         b.ctiempo_alarma_impacto_grave == c.ctiempo_alarma_impacto_grave && b.cinvertir_grave == c.cinvertir_grave;
}

TEST_F(Handover, TickSeesTheOldConfigurationOrTheNewOneNeverAMix) {
  auto& irq = device.board().interrupts();
  irq.set_handler(TC0_IRQn, recording_tc0_handler);
  // The stored configuration (first-start values) against a different one
  // in force: the start values.
  cargar_estructuras_configuracion();
  const stconfig_impacto stored = config_impacto;
  const uint8_t stored_muestras = cmuestras_filtro;

  int hits = 0;
  for (Cycles offset = 0; offset < 8001 && hits == 0; ++offset) {
    device.board().spend(device.chip().tc0.next_event() - device.now() + offset);
    wdt_reset();  // no main loop runs here to kick it
    inicializacion_dispositivo();
    const stconfig_impacto before = config_impacto;
    const uint8_t before_muestras = cmuestras_filtro;
    seen_by_ticks.clear();
    const auto held = irq.held_by_primask(TC0_IRQn);
    cargar_estructuras_configuracion();
    device.board().spend(100);  // a tick held to the unmask has run by now
    for (const auto& s : seen_by_ticks)
      ASSERT_TRUE(same(s, before, before_muestras) || same(s, stored, stored_muestras)) << "offset " << offset;
    if (irq.held_by_primask(TC0_IRQn) == held) continue;
    ++hits;
    ASSERT_FALSE(seen_by_ticks.empty());
    EXPECT_TRUE(same(seen_by_ticks.back(), stored, stored_muestras))
        << "the tick held during the load sees the loaded configuration whole";
  }
  EXPECT_EQ(hits, 1) << "some alignment puts the tick inside the load";
}

}  // namespace
