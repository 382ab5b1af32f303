// Which pending exception preempts what runs, by the ARMv6-M rules: the
// lowest priority number wins and must be below the execution priority
// (that of the most urgent active exception, or the thread's, and 0 at most
// while PRIMASK is set); at equal priority the lower exception number wins,
// so system exceptions come before interrupt lines and lines go in their
// order. The host build's interrupt controller and the instruction-level
// core both decide with it.
#pragma once

#include <cstdint>

namespace board::sim::exceptions {

// Exception numbers of ARMv6-M.
inline constexpr unsigned kNmi = 2;
inline constexpr unsigned kHardFault = 3;
inline constexpr unsigned kSvCall = 11;
inline constexpr unsigned kPendSv = 14;
inline constexpr unsigned kSysTick = 15;
inline constexpr unsigned kFirstInterrupt = 16;

// Thread mode's priority: below the least urgent configurable level, 3.
inline constexpr int kThreadPriority = 4;

// PRIMASK raises the execution priority to 0: only NMI and HardFault
// (priorities -2 and -1) preempt then.
constexpr int execution_priority(int most_urgent_active, bool primask) {
  return primask && most_urgent_active > 0 ? 0 : most_urgent_active;
}

// `system`: pending system exceptions, one bit per exception number;
// `lines`: the interrupt lines both pending and enabled, bit n for line n;
// `priority(n)`: the priority of exception n. The exception to take, or 0.
template <class PriorityOf>
constexpr unsigned preempting(std::uint32_t system, std::uint32_t lines, int execution, PriorityOf priority) {
  int best = execution;
  unsigned chosen = 0;
  for (; system != 0; system &= system - 1) {
    const unsigned n = static_cast<unsigned>(__builtin_ctz(system));
    if (const int p = priority(n); p < best) {
      best = p;
      chosen = n;
    }
  }
  for (; lines != 0; lines &= lines - 1) {
    const unsigned n = kFirstInterrupt + static_cast<unsigned>(__builtin_ctz(lines));
    if (const int p = priority(n); p < best) {
      best = p;
      chosen = n;
    }
  }
  return chosen;
}

}  // namespace board::sim::exceptions
