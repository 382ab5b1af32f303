/*
 * Works out what Thumb code costs by decoding each instruction's leading bits and taking its
 * cycles from the shared cycle table. price_block() walks a block once, adding up cycles and
 * recording flash accesses and the cache lines they touch. That result depends on no cache state,
 * so it can be reused; FlashCache then replays the recorded lines against its current tags to
 * count the misses of one particular run.
 */
#include "board/sim/core/thumb_pricing.h"

#include <bit>

#include "cortex_m0plus_cycles.h"

namespace board::sim::cpu {

namespace cost = ::cortex_m0plus;

namespace {

// Marks an empty cache entry and, in price_block(), that no word has been fetched yet; a word
// address is a multiple of 4, so it never equals this.
constexpr std::uint32_t kNoTag = ~std::uint32_t{0};

unsigned registers(unsigned mask) { return static_cast<unsigned>(std::popcount(mask)); }

InstructionPrice plain(unsigned cycles, unsigned size = 2) { return {cycles, size, false, false, 0}; }

InstructionPrice price_misc(std::uint16_t h) {
  // PUSH {r4, r5, lr} is 0xB530: the mask 0x130 has three bits set, so three registers are priced.
  if (h >> 9 == 0b1011010) return plain(cost::load_store_multiple.with(registers(h & 0x1FF)));  // PUSH, LR is bit 8
  if (h >> 9 == 0b1011110) {
    if (h & 0x100) return plain(cost::pop_pc.with(registers(h & 0x1FF)));  // POP with PC, PC counted
    return plain(cost::load_store_multiple.with(registers(h & 0xFF)));
  }
  // ADD/SUB SP, SXT*/UXT*, REV*, CPSIE/CPSID, hints, BKPT.
  return plain(cost::alu.cycles);
}

InstructionPrice price_32(std::uint16_t h1, std::uint16_t h2) {
  if (h1 >> 11 == 0b11110 && (h2 >> 14) == 0b11 && ((h2 >> 12) & 1)) return plain(cost::branch_link.cycles, 4);
  // MSR, MRS, DSB/DMB/ISB, and what ARMv6-M leaves undefined (it faults).
  return plain(cost::system.cycles, 4);
}

}  // namespace

InstructionPrice price_instruction(std::uint16_t h, std::uint16_t second, std::uint32_t address) {
  const unsigned top5 = h >> 11;
  // Has to come first: the last return treats whatever no test has claimed as the 16-bit B.
  if (top5 == 0b11101 || top5 == 0b11110 || top5 == 0b11111) return price_32(h, second);
  if (h >> 13 == 0b000 || h >> 13 == 0b001) return plain(cost::alu.cycles);  // shifts, add/sub, mov/cmp
  if (h >> 10 == 0b010000)  // data processing; MULS is opcode 1101
    return plain(((h >> 6) & 0xF) == 0b1101 ? cost::multiply.cycles : cost::alu.cycles);
  if (h >> 10 == 0b010001) {  // hi-register operations, BX, BLX
    const unsigned op = (h >> 8) & 0b11;
    // Bit 7 tells BLX from BX.
    if (op == 0b11) return plain((h & 0x80) ? cost::branch_link_exchange.cycles : cost::branch_exchange.cycles);
    // The register number's top bit is apart from the other three, at bit 7. MOV pc, r1 is 0x468F,
    // which gives 8 | 7 = 15 and so costs a PC write. CMP, op 01, writes no register.
    const unsigned rd = ((h >> 4) & 0x8) | (h & 0x7);
    if ((op == 0b00 || op == 0b10) && rd == 15) return plain(cost::pc_write.cycles);
    return plain(cost::alu.cycles);
  }
  if (top5 == 0b01001) {  // LDR literal: from Align(PC, 4), PC being the address + 4
    // An instruction at 0x102 with immediate 2 loads from 0x104 + 8 = 0x10C.
    const std::uint32_t literal = ((address + 4) & ~3u) + (h & 0xFFu) * 4;
    return {cost::load_store.cycles, 2, false, true, literal};
  }
  if (h >> 12 == 0b0101 || h >> 13 == 0b011 || h >> 12 == 0b1000 || h >> 12 == 0b1001)
    return plain(cost::load_store.cycles);
  if (h >> 12 == 0b1010) return plain(cost::alu.cycles);  // ADR, ADD Rd, SP
  if (h >> 12 == 0b1011) return price_misc(h);
  if (h >> 12 == 0b1100) return plain(cost::load_store_multiple.with(registers(h & 0xFF)));  // LDM, STM
  if (h >> 12 == 0b1101) {
    const unsigned cond = (h >> 8) & 0xF;
    if (cond == 0b1111) return plain(cost::supervisor_call.cycles);
    if (cond == 0b1110) return plain(cost::alu.cycles);  // UDF: faults
    return {cost::branch_conditional.cycles, 2, true, false, 0};
  }
  return plain(cost::branch.cycles);  // B
}

bool is_armv6m(std::uint16_t h, std::uint16_t second) {
  if (instruction_size(h) == 4)
    return (h >> 11 == 0b11110 && (second >> 14) == 0b11 && ((second >> 12) & 1)) ||  // BL
           h >> 4 == 0xF38 || h >> 4 == 0xF3E || h == 0xF3BF;                      // MSR, MRS, barriers
  if (h >> 12 != 0b1011) return true;
  const unsigned op = h >> 8;
  return op == 0xB0 || op == 0xB2 || op == 0xBA ||  // ADD/SUB SP; extends; reverses
         h >> 9 == 0b1011010 || h >> 9 == 0b1011110 ||  // PUSH, POP
         (h & 0xFFEF) == 0xB662 ||                     // CPSIE i, CPSID i
         op == 0xBE || op == 0xBF;                     // BKPT, hints
}

unsigned instruction_size(std::uint16_t h) {
  const unsigned top5 = h >> 11;
  // The remaining prefix that starts with 111, 0b11100, is the 16-bit B.
  return top5 == 0b11101 || top5 == 0b11110 || top5 == 0b11111 ? 4 : 2;
}

unsigned taken_branch_extra() { return cost::branch_conditional_taken.cycles - cost::branch_conditional.cycles; }

BlockPrice price_block(std::uint32_t address, std::span<const std::uint8_t> code,
                       bool (*in_flash)(std::uint32_t address)) {
  BlockPrice b;
  b.address = address;
  b.size = static_cast<std::uint32_t>(code.size());
  // Decided once from the start address, so a block must lie wholly inside or wholly outside
  // flash.
  const bool code_in_flash = in_flash(address);
  std::uint32_t last_word = kNoTag;
  auto access = [&b](std::uint32_t at) {
    ++b.accesses;
    const std::uint32_t line = FlashCache::line_of(at);
    // Every access is counted, but a line repeated at once would hit, so it is listed once. It is
    // listed again after another line, which may have evicted it.
    if (b.lines.empty() || b.lines.back() != line) b.lines.push_back(line);
  };
  std::size_t i = 0;
  while (i + 2 <= code.size()) {
    const std::uint32_t at = address + static_cast<std::uint32_t>(i);
    const auto h = static_cast<std::uint16_t>(code[i] | (code[i + 1] << 8));
    const auto h2 = i + 4 <= code.size() ? static_cast<std::uint16_t>(code[i + 2] | (code[i + 3] << 8)) : 0;
    const InstructionPrice p = price_instruction(h, static_cast<std::uint16_t>(h2), at);
    // The core fetches 32-bit words; each new word is one flash access.
    for (std::uint32_t word = at & ~3u; word < at + p.size; word += 4)
      if (code_in_flash && word != last_word) {
        access(word);
        last_word = word;
      }
    // Tested apart from the code's own place, since code running from SRAM can still load a
    // literal from flash. It follows the fetch to keep the lines in access order.
    if (p.literal_load && in_flash(p.literal_address)) access(p.literal_address);
    b.cycles += p.cycles;
    // Overwritten at each instruction, so the last one decides.
    b.ends_conditional = p.conditional_branch;
    i += p.size;
  }
  return b;
}

FlashCache::FlashCache() : FlashCache(cost::flash_cache_lines.cycles, cost::flash_cache_line_bytes.cycles) {}

FlashCache::FlashCache(unsigned lines, unsigned line_bytes) : tags_(lines, kNoTag), line_bytes_(line_bytes) {}

void FlashCache::clear() { tags_.assign(tags_.size(), kNoTag); }

std::uint32_t FlashCache::line_of(std::uint32_t address) { return address / cost::flash_cache_line_bytes.cycles; }

bool FlashCache::lookup(std::uint32_t line) {
  std::uint32_t& tag = tags_[line % tags_.size()];
  if (tag == line) return false;
  tag = line;
  return true;
}

unsigned FlashCache::misses(const BlockPrice& block) {
  unsigned n = 0;
  // Each lookup loads its line on a miss, so the count depends on what ran before; call this once
  // per run of a block, in the order run.
  for (const std::uint32_t line : block.lines) n += lookup(line) ? 1 : 0;
  return n;
}

// Divides by this cache's own line size, whereas line_of() uses the table's.
bool FlashCache::miss(std::uint32_t address) { return lookup(address / line_bytes_); }

static_assert(cost::flash_cache_read_mode.cycles == 0, "only read mode 0 is modelled: a miss waits, a hit does not");

}  // namespace board::sim::cpu
