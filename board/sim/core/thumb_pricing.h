// What a straight run of ARMv6-M Thumb code costs on the SAML21's
// Cortex-M0+, from the project's one cycle table (cortex_m0plus_cycles.h,
// generated from board/cortex_m0plus_cycles.tsv).
//
// A block is priced once, from its bytes, the first time the core runs it:
// its cycles at zero wait states, the flash accesses it makes (each 32-bit
// instruction word fetched in program order and each literal load from
// flash) and the cache lines those touch, in order. A conditional branch
// at its end is priced not taken; the runner adds the taken extra when the
// next block is not the one that follows.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace board::sim::cpu {

struct InstructionPrice {
  unsigned cycles;
  unsigned size;  // bytes: 2, or 4 for BL, MRS, MSR and the barriers
  bool conditional_branch;
  bool literal_load;  // LDR Rt, [PC, #imm]
  std::uint32_t literal_address;
};

// `first` and `second` are the instruction's halfwords (the second only
// used by 32-bit encodings); `address` is where it lies.
InstructionPrice price_instruction(std::uint16_t first, std::uint16_t second, std::uint32_t address);

// Whether ARMv6-M has the instruction: 32-bit BL, MSR, MRS and the
// barriers, and the 16-bit encodings outside the gaps of its
// miscellaneous group (CBZ, CBNZ, IT and the like are ARMv7-M's). The
// core faults on the others; price_instruction prices them as if not.
bool is_armv6m(std::uint16_t first, std::uint16_t second);
// Bytes of the instruction whose first halfword is `first`: 2 or 4.
unsigned instruction_size(std::uint16_t first);

struct BlockPrice {
  std::uint32_t address = 0;
  std::uint32_t size = 0;
  std::uint32_t cycles = 0;     // at zero wait states, a final conditional branch not taken
  std::uint32_t accesses = 0;   // flash accesses: what waits with the cache off
  bool ends_conditional = false;
  std::vector<std::uint32_t> lines;  // cache lines touched, in order, no line twice in a row
};

// `code` holds the block's bytes, starting at `address`. `in_flash` says
// whether a literal at a given address is read from flash.
BlockPrice price_block(std::uint32_t address, std::span<const std::uint8_t> code,
                       bool (*in_flash)(std::uint32_t address));

// Taken minus not taken for a conditional branch.
unsigned taken_branch_extra();

// The NVMCTRL cache of flash lines, direct-mapped, its geometry from the
// cycle table unless given. A miss loads its line.
class FlashCache {
 public:
  FlashCache();
  // Another geometry, for what an unconfirmed size moves. Blocks are
  // priced in the table's lines: misses(block) needs the table's line size.
  FlashCache(unsigned lines, unsigned line_bytes);
  void clear();
  // Looks the block's lines up in order; returns the misses.
  unsigned misses(const BlockPrice& block);
  // One flash access outside any block (an exception vector); true on a miss.
  bool miss(std::uint32_t address);
  static std::uint32_t line_of(std::uint32_t address);

 private:
  bool lookup(std::uint32_t line);
  std::vector<std::uint32_t> tags_;
  std::uint32_t line_bytes_;
};

}  // namespace board::sim::cpu
