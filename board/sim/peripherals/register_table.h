// A peripheral's registers declared once, from the chip's register layout
// (board/include/chip/): each row takes its offset, size and name from the
// layout's member, and adds what the model needs to know of it: its value
// at reset and the bits the chip implements (the rest are reserved: they
// read 0 and writes to them are ignored). A register of the layout that the
// model does not implement is a row marked NotModelled, so that an access
// to it can be reported by name; an offset with no row is reserved space.
//
// The model keeps its behaviour in code; the table is what a maintainer
// adds a peripheral with: one line a register, copied from the layout.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>

namespace board::sim {

enum class Modelled : std::uint8_t { Yes, NotModelled };

struct RegisterRow {
  std::uint16_t offset;
  std::uint8_t size;  // bytes
  const char* name;
  std::uint32_t reset;
  std::uint32_t bits;  // implemented bits (of each word, for an array of registers)
  Modelled modelled = Modelled::Yes;
};

// A row from the layout's member: `KORVALT_ROW(TcCount16, CC0, 0, 0xFFFF)`.
#define KORVALT_ROW(layout, member, ...) \
  ::board::sim::RegisterRow { offsetof(layout, member), sizeof(layout::member), #member, __VA_ARGS__ }

// The row holding byte `offset`, or null (reserved space).
constexpr const RegisterRow* row_at(std::span<const RegisterRow> rows, std::uint32_t offset) {
  for (const RegisterRow& r : rows)
    if (offset - r.offset < r.size) return &r;
  return nullptr;
}

// Implemented bits of an access of `size` bytes at `offset`, across the
// rows it covers (an access may take a register's byte or two halves).
constexpr std::uint32_t implemented_bits(std::span<const RegisterRow> rows, std::uint32_t offset, unsigned size) {
  std::uint32_t mask = 0;
  for (unsigned i = 0; i < size; ++i)
    if (const RegisterRow* r = row_at(rows, offset + i); r != nullptr)
      mask |= ((r->bits >> (8 * ((offset + i - r->offset) % 4))) & 0xFFu) << (8 * i);
  return mask;
}

// The implemented bits of every byte of a block of N bytes, taken once from
// its rows: what a write is masked with, on every access.
template <std::size_t N>
class BitMasks {
 public:
  explicit constexpr BitMasks(std::span<const RegisterRow> rows) {
    for (std::size_t i = 0; i < N; ++i) bytes_[i] = static_cast<std::uint8_t>(implemented_bits(rows, i, 1));
  }
  // For an access of `size` bytes at `offset` (the host is little-endian,
  // as the chip is).
  std::uint32_t of(std::uint32_t offset, unsigned size) const {
    std::uint32_t m = 0;
    if (offset + size > N) return m;
    // The bus's sizes as fixed copies: a copy of a variable size is a
    // library call, on every register write.
    switch (size) {
      case 1: return bytes_[offset];
      case 2: std::memcpy(&m, bytes_.data() + offset, 2); return m;
      case 4: std::memcpy(&m, bytes_.data() + offset, 4); return m;
      default: std::memcpy(&m, bytes_.data() + offset, size); return m;
    }
  }

 private:
  std::array<std::uint8_t, N> bytes_{};
};

// No two rows overlap, and each lies inside a block of `block` bytes.
constexpr bool rows_sound(std::span<const RegisterRow> rows, std::uint32_t block) {
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (rows[i].offset + rows[i].size > block) return false;
    for (std::size_t j = i + 1; j < rows.size(); ++j)
      if (rows[i].offset < rows[j].offset + rows[j].size && rows[j].offset < rows[i].offset + rows[i].size)
        return false;
  }
  return true;
}

// "CC1", "CTRLA byte 2", or "offset 0x0E" (reserved space).
std::string register_name(std::span<const RegisterRow> rows, std::uint32_t offset);

}  // namespace board::sim
