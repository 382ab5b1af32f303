// Each block of straight code priced once from its bytes, and charged
// with the flash wait states of the cache lines it misses every time it runs.
#include "board/sim/core/core_state.h"

#include <span>

namespace board::sim::cpu {

inline auto CortexM0Plus::State::block_at(std::uint32_t address, std::uint32_t size) -> const Block* {
  std::uint32_t* index = in_flash(address) ? &flash_blocks[address / 2]
                         : in_sram(address, size) ? &sram_blocks[(address - kSramBase) / 2]
                                                  : nullptr;
  if (index == nullptr) [[unlikely]]
    return nullptr;
  // Entry 0 of `blocks` is a placeholder, so index 0 can mean a block not priced yet.
  if (*index != 0 && blocks[*index].size == size) [[likely]]
    return &blocks[*index];
  return &price(*index, address, size);
}

auto CortexM0Plus::State::price(std::uint32_t& index, std::uint32_t address, std::uint32_t size) -> const Block& {
  std::vector<std::uint8_t> code(size);
  uc_mem_read(uc, address, code.data(), size);
  const BlockPrice p = price_block(address, code, &in_flash);
  if (index == 0) {
    index = static_cast<std::uint32_t>(blocks.size());
    blocks.emplace_back();
  }
  // A block repriced at another size keeps its index, while its cache lines go at the end of
  // `lines`, so the `first_line` of other blocks stays valid.
  blocks[index] = Block{size, p.cycles, p.accesses, static_cast<std::uint32_t>(lines.size()),
                        static_cast<std::uint32_t>(p.lines.size()), p.ends_conditional};
  lines.insert(lines.end(), p.lines.begin(), p.lines.end());
  return blocks[index];
}

inline void CortexM0Plus::State::on_block(std::uint32_t address, std::uint32_t size) {
  // Whether a conditional branch was taken shows only in where the next block starts: anywhere but
  // `prev_end` costs the extra. Clearing the flag before may_run() can refuse the block keeps that
  // extra from being charged twice.
  if (prev_conditional && address != prev_end) charge(taken_extra);
  prev_conditional = false;
  if (why != Why::None || (in_flash(address) && nvm.main_array_busy()) || board.now() >= until || address == loop_address ||
      anything_pending()) [[unlikely]] {
    if (!may_run(address)) return;
  }
  const Block* b = block_at(address, size);
  if (b == nullptr) [[unlikely]]
    return fault("instruction fetch outside flash and SRAM", address);
  const Block& p = *b;
  Cycles c = p.cycles;
  // With 2 wait states, a block that misses 3 lines pays 6 more cycles; with the cache off, each
  // flash access pays.
  if (wait_states != 0)
    c += Cycles{wait_states} *
         (cache_on ? cache.misses(std::span<const std::uint32_t>(lines.data() + p.first_line, p.line_count)) : p.accesses);
  prev_conditional = p.ends_conditional;
  prev_end = address + size;
  ++self.blocks_run_;
  // The hook runs ahead of the block's instructions, so a register access inside the block already
  // sees the whole block's time spent.
  charge(c);
}

void CortexM0Plus::State::block_hook(uc_engine*, std::uint64_t address, std::uint32_t size, void* user) {
  static_cast<State*>(user)->on_block(static_cast<std::uint32_t>(address), size);
}

}  // namespace board::sim::cpu
