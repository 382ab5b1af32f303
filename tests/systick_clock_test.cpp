// SysTick counts the processor clock as it is at each wrap: a CPU clock
// divided after the counter started stretches the wraps that follow.
#include <chip/core_m0plus.h>
#include <chip/saml21e17b.h>
#include <gtest/gtest.h>

#include "board/sim/host/virtual_device.h"

namespace {

using board::sim::Cycles;
using board::sim::VirtualDevice;

TEST(SysTickClock, AWrapAfterTheCpuClockIsDividedLastsTwiceAsLong) {
  VirtualDevice device;
  const auto& systick = device.chip().systick;
  SYSTICK->RVR = 999;
  SYSTICK->CVR = 0;
  SYSTICK->CSR = SYSTICK_CSR_ENABLE | SYSTICK_CSR_CLKSOURCE;
  const Cycles first_wrap = systick.next_event();
  device.board().spend(first_wrap - device.now());
  const Cycles second_wrap = systick.next_event();
  const Cycles undivided = second_wrap - first_wrap;
  MCLK->CPUDIV = 2;
  device.board().spend(second_wrap - device.now());
  EXPECT_EQ(systick.next_event() - second_wrap, 2 * undivided) << "1000 clocks of half the CPU clock";
}

}  // namespace
