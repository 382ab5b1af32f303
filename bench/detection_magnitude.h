// Cost of the integer magnitude on the Cortex-M0+ at 8 MHz: the counting
// loop that defines it against the digit-by-digit root the firmware uses.
//
// Rounds are counted here on the host; cycles per round come from the
// arm-none-eabi-g++ -Os code of each loop, priced with the Cortex-M0+ cycle
// table (1 per ALU instruction, branch 2 taken / 1 not taken, BX 2):
//
// counting loop (imedia, iaux as 16-bit, laux 32-bit):
//   cmp, blt(taken), adds, subs, uxth, lsls, adds, sxth, sxth, b   = 12 a round
//   entry movs, movs, movs; exit cmp, blt(not taken), bx            =  7
// digit by digit (raiz_entera_inferior):
//   entry cmp, beq, movs, subs, lsls                                =  5
//   finding the top bit: cmp, bcc(taken), lsrs, b                   =  6 a shift
//                        then cmp, bcc(not taken), movs             =  3
//   a digit: cmp, bne(taken), adds, lsrs, cmp, bhi, [subs, adds],
//            lsrs, b                                                = 12 at most
//   exit cmp, bne(not taken), uxth, bx                              =  5
#pragma once

#include <cstdint>

namespace korvalt::bench {

struct MagnitudeCost {
  std::uint32_t result;
  std::uint32_t rounds;
  std::uint64_t cycles;  // worst-case estimate for this sum
};

// The counting loop that defines the magnitude: take the odd numbers 1, 3,
// 5, ... off the sum while what is left is greater than the next one; one
// round per count of the result. The tests hold the firmware's root to it.
inline MagnitudeCost counting_loop(std::int32_t laux) {
  std::int32_t imedia = 0;
  std::int32_t iaux = 1;
  std::uint32_t rounds = 0;
  while (laux > iaux) {
    laux -= iaux;
    ++imedia;
    iaux = 2 * imedia + 1;
    ++rounds;
  }
  return {static_cast<std::uint32_t>(imedia), rounds, 7 + 12ull * rounds};
}

// Rounds of the digit-by-digit root for a sum: one shift of the top bit for
// each power of four above sum - 1, one digit for each below.
inline MagnitudeCost digit_by_digit_rounds(std::uint32_t sum, std::uint32_t result) {
  if (sum == 0) return {0, 0, 4};
  const std::uint32_t n = sum - 1;
  std::uint32_t bit = 1u << 30;
  std::uint32_t shifts = 0;
  while (bit > n) {
    bit >>= 2;
    ++shifts;
  }
  std::uint32_t digits = 0;
  for (; bit != 0; bit >>= 2) ++digits;
  return {result, shifts + digits, 5 + 6ull * shifts + 3 + 12ull * digits + 5};
}

}  // namespace korvalt::bench
