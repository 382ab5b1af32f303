// The hand-overs between the tick and the main loop that are read, then
// cleared: the virtual board does take the tick between the two, and the
// firmware's masked clear keeps what the tick raised there.
#include <Arduino.h>
#include <gtest/gtest.h>

#include "board/sim/virtual_device.h"
#include "firmware/globals.h"

namespace {

using board::sim::Cycles;
using board::sim::VirtualDevice;

TEST(Handover, DataReadyEdgeRaisedBetweenTestAndClearIsKept) {
  VirtualDevice device;
  device.run_for(0.1);  // set-up done, the tick runs
  bool int1 = true;
  device.board().pins().connect(17, [&](Cycles) { return int1; });
  auto& irq = device.board().interrupts();

  // Slide the start of one normal pass over a whole tick period, one cycle
  // at a time, until the tick falls inside the test-and-clear of data ready.
  int hits = 0;
  for (Cycles offset = 0; offset < 8001 && hits == 0; ++offset) {
    device.board().spend(1);
    // A sample is waiting and INT1 has been high for two ticks: the next
    // tick raises the debounced level and a new data-ready edge.
    cdatos_ready = 1;
    cestado_int1 = 0;
    cseguridad_on_int1 = 2;
    cseguridad_off_int1 = 0;
    const auto held = irq.held_by_primask(TC0_IRQn);
    loop();
    if (irq.held_by_primask(TC0_IRQn) == held) continue;
    ++hits;
    EXPECT_EQ(cestado_int1, 1) << "the held tick ran right after the clear";
    EXPECT_EQ(cdatos_ready, 1) << "the edge it raised is not wiped out";
  }
  EXPECT_EQ(hits, 1) << "some alignment puts the tick in the window";
}

}  // namespace
