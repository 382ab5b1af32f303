// The one rule of which pending exception preempts, as the host build's
// interrupt controller and the instruction-level core both take it.
#include <gtest/gtest.h>

#include <array>

#include "board/sim/peripherals/preemption.h"

namespace {

using namespace board::sim::exceptions;

// Line n is exception number kLine0 + n, the form in which the expected results are given.
constexpr unsigned kLine0 = kFirstInterrupt;

// One state of the controller and the exception number that must be taken; 0 means that nothing
// preempts. Lower levels are more urgent.
struct Case {
  const char* name;
  std::uint32_t system;            // pending system exceptions, bit per number
  std::uint32_t lines;             // pending and enabled lines
  std::array<int, 4> line_levels;  // lines 0..3
  int systick_level;
  int active;                      // most urgent active priority (4: thread)
  bool primask;
  unsigned expected;
};

TEST(Preemption, TheTableOfCases) {
  const Case cases[] = {
      {"nothing pending", 0, 0, {0, 0, 0, 0}, 0, kThreadPriority, false, 0},
      {"a line from thread mode", 0, 1u << 2, {3, 3, 3, 3}, 3, kThreadPriority, false, kLine0 + 2},
      {"the most urgent line wins", 0, 0b0111, {2, 1, 3, 3}, 3, kThreadPriority, false, kLine0 + 1},
      {"equal levels: the lower line", 0, 0b1100, {0, 0, 1, 1}, 3, kThreadPriority, false, kLine0 + 2},
      {"equal levels: SysTick before a line", 1u << kSysTick, 0b0001, {2, 0, 0, 0}, 2, kThreadPriority, false, kSysTick},
      {"a more urgent line before SysTick", 1u << kSysTick, 0b0001, {1, 0, 0, 0}, 2, kThreadPriority, false, kLine0},
      {"the active level holds back its equal", 0, 0b0001, {2, 0, 0, 0}, 3, 2, false, 0},
      {"a more urgent line preempts a handler", 0, 0b0001, {1, 0, 0, 0}, 3, 2, false, kLine0},
      {"level 0 waits behind level 0", 1u << kSysTick, 0, {0, 0, 0, 0}, 0, 0, false, 0},
      {"PRIMASK holds back level 0", 1u << kSysTick, 0b1111, {0, 0, 0, 0}, 0, kThreadPriority, true, 0},
      {"SVCall at its level", 1u << kSvCall, 0, {0, 0, 0, 0}, 0, kThreadPriority, false, kSvCall},
  };
  for (const Case& c : cases) {
    // Gives the level for an exception number, as the rule asks for it. SVCall is fixed at level
    // 0, and lines are found by their distance from the first interrupt.
    const auto priority = [&c](unsigned n) {
      if (n == kSysTick) return c.systick_level;
      if (n == kSvCall) return 0;
      return c.line_levels[n - kFirstInterrupt];
    };
    // The active level and PRIMASK are first reduced to one execution priority, which a pending
    // exception must beat strictly: with level 2 active, a line at 2 waits and a line at 1 is
    // taken.
    EXPECT_EQ(preempting(c.system, c.lines, execution_priority(c.active, c.primask), priority), c.expected) << c.name;
  }
}

TEST(Preemption, PrimaskLeavesOnlyNegativePriorities) {
  EXPECT_EQ(execution_priority(kThreadPriority, true), 0);
  EXPECT_EQ(execution_priority(-1, true), -1) << "a hard fault's handler keeps its own";
  // With PRIMASK set the execution priority is 0, so the hard fault at -1 gets through while
  // SysTick at 0 is held back.
  const auto hard_fault_first = [](unsigned n) { return n == kHardFault ? -1 : 0; };
  EXPECT_EQ(preempting(1u << kHardFault | 1u << kSysTick, 0, execution_priority(kThreadPriority, true), hard_fault_first),
            kHardFault);
}

}  // namespace
