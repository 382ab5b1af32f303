// Offsets of the SERCOM registers the USART and I2C master models decode,
// from the chip's register map (both modes share the block's layout).
#pragma once

#include <chip/sercom.h>

#include <cstddef>
#include <cstdint>

namespace board::sim::sercom {
inline constexpr std::uint32_t kCtrla = offsetof(::SercomUsart, CTRLA);
inline constexpr std::uint32_t kCtrlb = offsetof(::SercomUsart, CTRLB);
inline constexpr std::uint32_t kBaud = offsetof(::SercomUsart, BAUD);
inline constexpr std::uint32_t kIntenclr = offsetof(::SercomUsart, INTENCLR);
inline constexpr std::uint32_t kIntenset = offsetof(::SercomUsart, INTENSET);
inline constexpr std::uint32_t kIntflag = offsetof(::SercomUsart, INTFLAG);
inline constexpr std::uint32_t kStatus = offsetof(::SercomUsart, STATUS);
inline constexpr std::uint32_t kSyncbusy = offsetof(::SercomUsart, SYNCBUSY);
inline constexpr std::uint32_t kAddr = offsetof(::SercomI2cm, ADDR);
inline constexpr std::uint32_t kData = offsetof(::SercomUsart, DATA);
static_assert(kData == offsetof(::SercomI2cm, DATA) && kIntflag == offsetof(::SercomI2cm, INTFLAG));
}  // namespace board::sim::sercom
