#include "tools/protocol/crc16.h"

#include <array>

namespace korvalt::protocol {

namespace {
// Table-driven, so that it shares no structure with the device's bit loop.
constexpr std::array<std::uint16_t, 256> make_table() {
  std::array<std::uint16_t, 256> table{};
  for (unsigned n = 0; n < 256; ++n) {
    std::uint16_t r = static_cast<std::uint16_t>(n);
    for (int k = 0; k < 8; ++k) r = (r & 1u) ? static_cast<std::uint16_t>((r >> 1) ^ 0xA001u) : static_cast<std::uint16_t>(r >> 1);
    table[n] = r;
  }
  return table;
}
constexpr auto kTable = make_table();
}  // namespace

std::uint16_t crc16_modbus(std::span<const std::uint8_t> bytes) {
  std::uint16_t crc = 0xFFFF;
  for (std::uint8_t b : bytes) crc = static_cast<std::uint16_t>((crc >> 8) ^ kTable[(crc ^ b) & 0xFFu]);
  return crc;
}

}  // namespace korvalt::protocol
