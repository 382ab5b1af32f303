// Helpers for models that keep registers as bytes at their offsets.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>

namespace board::sim {

// Stores registers as little-endian bytes, so an access may cover part of a register or several;
// bytes past N read 0 and ignore writes.
template <std::size_t N>
class RegisterBytes {
 public:
  std::uint32_t get(std::uint32_t offset, unsigned size) const {
    std::uint32_t v = 0;
    // Bytes 0x34, 0x12 read as 0x1234; `size` must not exceed 4, or the shift overflows.
    for (unsigned i = 0; i < size && offset + i < N; ++i) v |= std::uint32_t{bytes_[offset + i]} << (8 * i);
    return v;
  }
  void set(std::uint32_t offset, unsigned size, std::uint32_t v) {
    for (unsigned i = 0; i < size && offset + i < N; ++i) bytes_[offset + i] = static_cast<std::uint8_t>(v >> (8 * i));
  }
  void clear() { bytes_.fill(0); }

 private:
  std::array<std::uint8_t, N> bytes_{};
};

}  // namespace board::sim
