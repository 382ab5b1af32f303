// Figures of the impact detection: the cost of the integer magnitude on the
// device, worst case, by the counting loop and by the firmware's root.
//
//   detection_bench        prints the figures; exits 1 when the firmware's
//                          root and the counting loop disagree
#include <cstdint>
#include <cstdio>

#include "bench/detection_magnitude.h"
#include "firmware/globals.h"

namespace {

using korvalt::bench::counting_loop;
using korvalt::bench::digit_by_digit_rounds;

constexpr double kCpuMHz = 8.0;

bool magnitude_figures() {
  // Full scale on all three axes of a 13-bit reading: the largest sum.
  constexpr std::uint32_t kWorst = 3u * 4096u * 4096u;
  const auto before = counting_loop(static_cast<std::int32_t>(kWorst));
  const std::uint32_t now_result = raiz_entera_inferior(kWorst);
  const auto after = digit_by_digit_rounds(kWorst, now_result);
  std::printf("magnitude of the measure, worst case (sum %u = 3 x 4096^2), Cortex-M0+ at 8 MHz:\n", kWorst);
  std::printf("  counting loop   : result %5u, %5u rounds,                            ~%6llu cycles = %8.1f us\n", before.result, before.rounds,
              static_cast<unsigned long long>(before.cycles), static_cast<double>(before.cycles) / kCpuMHz);
  std::printf("  digit by digit  : result %5u, %5u rounds (top-bit shifts + digits), ~%6llu cycles = %8.1f us\n", after.result, after.rounds,
              static_cast<unsigned long long>(after.cycles), static_cast<double>(after.cycles) / kCpuMHz);
  // Both grow with the sum: the counting loop by one round per count of the
  // result, the root by one digit per power of four, so the largest sum is
  // the worst case of each.
  std::printf("  tick period for comparison: 8001 cycles\n");
  // 7094^2 = 50324836 < 3 x 4096^2 <= 7095^2 = 50339025.
  const bool agree = before.result == 7094 && now_result == 7094;
  std::printf("check: both give 7094, the largest whole number whose square is below the sum: %s\n",
              agree ? "met" : "NOT MET");
  return agree;
}

}  // namespace

int main() { return magnitude_figures() ? 0 : 1; }
