// The hand-overs between the tick and the main loop that are read, then
// cleared: the virtual board does take the tick between the two, and the
// firmware's masked clear keeps what the tick raised there.
#include <Arduino.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "board/sim/virtual_device.h"
#include "firmware/globals.h"

namespace {

using board::sim::Cycles;
using board::sim::kNever;
using board::sim::VirtualDevice;

class Handover : public ::testing::Test {
 protected:
  Handover() {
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
  // a tick request falls inside the test-and-clear of data ready.
  Cycles offset = 0;
  Pass hit{0, 0};
  for (; offset < 8001 && hit.held_tick == 0; ++offset) hit = normal_pass(offset, 0);
  ASSERT_NE(hit.held_tick, 0u) << "no alignment puts the tick in the window";
  ASSERT_GE(hit.held_tick, 3u) << "the batch's reads span several ticks";
  --offset;

  // Again near that alignment (the SysTick's phase has moved meanwhile),
  // now with INT1 rising so that the held tick is the third at the high
  // level: it raises the debounced level and a new data-ready edge right
  // between the test of the level and the clear of the flag. An unmasked
  // clear would run after that tick and wipe the edge out.
  int checked = 0;
  for (Cycles o = offset > 200 ? offset - 200 : 0; o < offset + 200 && checked == 0; ++o) {
    const Pass pass = normal_pass(o, hit.held_tick - 2);
    if (pass.held_tick != hit.held_tick) continue;
    ++checked;
    EXPECT_EQ(cestado_int1, 1) << "the held tick ran after the clear";
    EXPECT_EQ(cdatos_ready, 1) << "the edge raised in the window survives the clear";
  }
  EXPECT_EQ(checked, 1);
}

}  // namespace
