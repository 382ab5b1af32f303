// The chip's flash where it holds data: rows of 4 pages of 64 bytes, erased
// state 0xFF, programming that can only clear bits. Only whole rows at a
// given place are modelled (the firmware's data area, the main array's
// spare top rows); the program beside them is not.
//
// The content is the flash as it stands after the last completed operation:
// the NVM controller applies an erase or a page write when its time is over,
// so what this holds is what a power cut between two operations leaves on
// the chip. Nothing here resets it: it survives every reset.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace board::sim {

class FlashMemory {
 public:
  static constexpr std::uint32_t kPageSize = 64;
  static constexpr std::uint32_t kRowSize = 4 * kPageSize;
  static constexpr std::uint32_t kPages = 2048;

  // An area of whole rows at `base`, erased (0xFF) as on a new chip: the
  // area lies outside the program image, which programming leaves alone.
  FlashMemory(std::uint32_t base, std::uint32_t size);

  std::uint32_t base() const { return base_; }
  std::uint32_t size() const { return static_cast<std::uint32_t>(bytes_.size()); }
  bool contains(std::uint32_t address) const { return address >= base_ && address - base_ < size(); }

  // Little-endian read of 1, 2 or 4 bytes at a bus address inside the area.
  std::uint32_t read(std::uint32_t address, unsigned size) const;
  // Sets the row that holds `address` to 0xFF.
  void erase_row(std::uint32_t address);
  // ANDs one page buffer into the page that holds `address`.
  void program_page(std::uint32_t address, std::span<const std::uint8_t, kPageSize> buffer);
  // What an erase or a page write cut short leaves in one byte.
  void leave_cut(std::uint32_t address, std::uint8_t value) { bytes_.at(address - base_) = value; }

  std::span<const std::uint8_t> content() const { return bytes_; }
  // Replaces the content, as a programmer does: the whole area, or whole
  // rows at its top with the rows below erased (the primary lies at the
  // area's top, so an older file of the primary alone loads there).
  void load(std::span<const std::uint8_t> content);
  bool fits(std::size_t bytes) const;  // a size load() takes

 private:
  std::uint32_t base_;
  std::vector<std::uint8_t> bytes_;
};

}  // namespace board::sim
