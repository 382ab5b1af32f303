// The SAML21E17B's memory map as the instruction-level core reaches it:
// flash and the RWWEE section from the chip's register map, SRAM, the APB
// bridges and the core's private peripherals.
#pragma once

#include <chip/saml21e17b.h>

#include <cstdint>

namespace board::sim::cpu {

constexpr std::uint32_t kFlashBase = FLASH_BASE;
constexpr std::uint32_t kFlashSize = FLASH_SIZE;
// The read-while-write EEPROM section, which holds the settings' area.
constexpr std::uint32_t kRwweeBase = RWWEE_BASE;
constexpr std::uint32_t kRwweeSize = RWWEE_SIZE;
constexpr std::uint32_t kSramBase = 0x20000000u;
constexpr std::uint32_t kSramSize = 16 * 1024;
// APB bridges A to E, 64 KB each from 0x40000000 in steps of 16 MB: every
// peripheral the chip has lies in one of them.
constexpr std::uint32_t kPeripheralsBase = 0x40000000u;
constexpr std::uint32_t kPeripheralsSize = 0x04010000u;  // to the end of bridge E
// The core's own registers (SysTick, NVIC, SCB): the board's models too.
constexpr std::uint32_t kSystemSpace = 0xE000E000u;
constexpr std::uint32_t kSystemSpaceSize = 0x1000u;

}  // namespace board::sim::cpu
