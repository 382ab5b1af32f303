/*
 * Keeps the area as a byte vector indexed by address minus base; page programming can only clear
 * bits, and a row erase sets them again.
 */
#include "board/sim/peripherals/flash_memory.h"

#include <algorithm>
#include <stdexcept>

namespace board::sim {

FlashMemory::FlashMemory(std::uint32_t base, std::uint32_t size) : base_(base), bytes_(size, 0xFF) {}

std::uint32_t FlashMemory::read(std::uint32_t address, unsigned size) const {
  std::uint32_t v = 0;
  // at() throws for an address below the base too, since the unsigned difference wraps to a huge
  // index.
  for (unsigned i = 0; i < size; ++i) v |= std::uint32_t{bytes_.at(address - base_ + i)} << (8 * i);
  return v;
}

void FlashMemory::erase_row(std::uint32_t address) {
  // Rounds down to the row's start: offset 300 gives 256, so bytes 256 to 511 are erased.
  const std::uint32_t row = (address - base_) / kRowSize * kRowSize;
  std::fill_n(bytes_.begin() + row, kRowSize, std::uint8_t{0xFF});
}

void FlashMemory::program_page(std::uint32_t address, std::span<const std::uint8_t, kPageSize> buffer) {
  const std::uint32_t page = (address - base_) / kPageSize * kPageSize;
  for (std::uint32_t i = 0; i < kPageSize; ++i) bytes_[page + i] &= buffer[i];
}

bool FlashMemory::fits(std::size_t bytes) const {
  return bytes != 0 && bytes <= bytes_.size() && bytes % kRowSize == 0;
}

void FlashMemory::load(std::span<const std::uint8_t> content) {
  if (!fits(content.size())) throw std::invalid_argument("flash content of the wrong size");
  // In a 4096-byte area, 1024 bytes of content start at offset 3072.
  const auto below = bytes_.size() - content.size();
  std::fill_n(bytes_.begin(), below, std::uint8_t{0xFF});
  std::copy(content.begin(), content.end(), bytes_.begin() + static_cast<std::ptrdiff_t>(below));
}

}  // namespace board::sim
