// The SplitMix64 finaliser: a cheap, well-mixed hash of a 64-bit key, the
// same on every host. The seeded models draw their values from it, so a run
// is repeatable for a seed.
#pragma once

#include <cstdint>

namespace board::sim {

constexpr std::uint64_t seed_mix(std::uint64_t z) {
  z += 0x9E3779B97F4A7C15ull;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

}  // namespace board::sim
