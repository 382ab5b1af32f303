// Data kept in the chip's own flash, programmed through the NVM controller.
//
// On the device the area is a const array of 32-bit flash words, aligned on
// a row (the erase unit), that the linker script places at the start of the
// read-while-write EEPROM section (RWWEE, 0x00400000), outside the program
// image (a NOLOAD section: no content in the ELF file or the binary), so
// that programming or updating the firmware leaves it as it is. The RWWEE
// section is an array of its own: erasing or programming it (RWWEEER,
// RWWEEWP) leaves the main array, and so the program, readable. On the host the same name is a
// window of register cells that the virtual board maps onto its flash model:
// each word read, and each word written into the NVM page buffer, goes to
// the model exactly as a Reg<> cell of a peripheral does. The cells keep one
// fixed place for the whole run, so pointers taken while the program loads
// (the static objects of the flash store) stay good on every board.
#pragma once

#include <stdint.h>

#include "chip/reg.h"

// Erase unit of the SAML21E17B: a row of 4 pages of 64 bytes.
constexpr uint32_t NVM_ROW_SIZE = 256;

// One 32-bit word of flash. The page buffer takes 16- and 32-bit writes only.
using FlashWord = Reg<uint32_t>;

#if defined(KORVALT_HOST)

namespace board {
// The cells of the board's data area in flash, `bytes` long.
const FlashWord* flash_area(uint32_t bytes);
// Bus address of a flash location, as the NVM controller's ADDR counts it.
uint32_t flash_bus_address(const volatile void* location);
}  // namespace board

#define KORVALT_FLASH_AREA(name, bytes) \
  const FlashWord(&name)[(bytes) / 4] = *reinterpret_cast<const FlashWord(*)[(bytes) / 4]>(board::flash_area(bytes))

inline uint32_t bus_address(const volatile void* location) { return board::flash_bus_address(location); }

#else

// Volatile, as the NVM controller changes it behind the compiler's back; a
// const volatile object would go to RAM (.data) unless placed in a section
// of its own, which the linker script (cmake/saml21e17b.ld) puts in the
// RWWEE section without loading it. The initialiser only makes the object a
// definition; NOLOAD drops its bytes.
#define KORVALT_FLASH_AREA(name, bytes) \
  __attribute__((section(".datos_flash"), aligned(NVM_ROW_SIZE), used)) const FlashWord name[(bytes) / 4] = {}

inline uint32_t bus_address(const volatile void* location) {
  return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(location));
}

#endif
