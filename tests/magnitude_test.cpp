// The integer magnitude of the measure: the largest whole number whose square
// is less than the sum of squares (0 for 0 and 1). The firmware finds it digit
// by digit; these tests hold it to that definition for every sum that 13-bit
// readings can give, and to the counting loop that defines it.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "bench/detection_magnitude.h"
#include "firmware/globals.h"

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_UNDEFINED__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(undefined_behavior_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

// 13-bit full resolution: -4096..4095 counts on each axis.
constexpr std::uint32_t kMaxSum13Bit = 3u * 4096u * 4096u;

bool meets_definition(std::uint32_t sum, std::uint64_t r) {
  if (sum <= 1) return r == 0;
  return r * r < sum && (r + 1) * (r + 1) >= sum;
}

TEST(Magnitude, WorkedExamples) {
  struct Case {
    std::uint32_t sum;
    std::uint16_t expected;
  };
  const Case cases[] = {
      {0, 0}, {1, 0}, {2, 1}, {4, 1}, {5, 2},
      {9, 2},   // a perfect square gives one less than its root
      {10, 3},
      {kMaxSum13Bit, 7094},
  };
  for (const auto& c : cases) EXPECT_EQ(raiz_entera_inferior(c.sum), c.expected) << c.sum;
}

TEST(Magnitude, MeetsTheDefinitionForEverySumOf13BitReadings) {
  // Every sum in the host build; under the sanitizers a prime stride keeps
  // the run short (the full sweep runs in the host build).
  const std::uint32_t stride = kSanitized ? 11 : 1;
  std::uint32_t failures = 0;
  std::uint32_t first_failure = 0;
  for (std::uint32_t sum = 0; sum <= kMaxSum13Bit; sum += stride) {
    if (!meets_definition(sum, raiz_entera_inferior(sum)) && failures++ == 0) first_failure = sum;
  }
  EXPECT_EQ(failures, 0u) << "first at sum " << first_failure;
}

TEST(Magnitude, SameAsTheCountingLoopAtEverySquareAndItsNeighbours) {
  std::vector<std::uint32_t> sums = {0, 1, 2, 3, kMaxSum13Bit - 1, kMaxSum13Bit};
  for (std::uint32_t k = 2; k * k <= kMaxSum13Bit + 1; ++k) {
    for (std::uint32_t s : {k * k - 1, k * k, k * k + 1}) {
      if (s <= kMaxSum13Bit) sums.push_back(s);
    }
  }
  // And a spread between them.
  for (std::uint32_t s = 5; s <= kMaxSum13Bit; s += 104'729) sums.push_back(s);
  for (std::uint32_t s : sums) {
    ASSERT_EQ(raiz_entera_inferior(s), korvalt::bench::counting_loop(static_cast<std::int32_t>(s)).result) << "sum " << s;
  }
}

TEST(Magnitude, WholeSixteenBitRangeStaysExact) {
  // Out-of-range counts (a misread sample) still give the defined result:
  // three squares of -32768 make 3 * 2^30, beyond a signed 32-bit word.
  const std::uint32_t top = 3u * 32768u * 32768u;
  for (std::uint32_t s : {top, top - 1, 1u << 30, (1u << 30) + 1, 0xFFFFFFFFu, 0xFFFE0001u, 0xFFFE0002u}) {
    EXPECT_TRUE(meets_definition(s, raiz_entera_inferior(s))) << s;
  }
  EXPECT_EQ(raiz_entera_inferior(top), 56755);
}

}  // namespace
