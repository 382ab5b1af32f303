// CRC-16/MODBUS as the PC link uses it: reflected polynomial 0xA001, start
// 0xFFFF, no final XOR. On the wire the result travels high byte first.
#pragma once

#include <cstdint>
#include <span>

namespace korvalt::protocol {

std::uint16_t crc16_modbus(std::span<const std::uint8_t> bytes);

}  // namespace korvalt::protocol
