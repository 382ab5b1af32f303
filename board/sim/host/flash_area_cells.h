// Where the firmware's data area in flash lies on the virtual board: the
// host side of KORVALT_FLASH_AREA (board/include/chip/flash_area.h).
//
// The firmware declares its area while the program loads; its cells are one
// fixed host buffer for the whole process, mapped by every board's chip onto
// its flash model at the start of the RWWEE section (0x00400000), where the
// target's linker script puts it too.
#pragma once

#include <cstdint>

namespace board::sim {

struct FlashAreaPlace {
  std::uint32_t base = 0;  // bus address, on a row
  std::uint32_t size = 0;  // bytes, whole rows; 0 if the firmware declared none
  void* cells = nullptr;   // host cells of the window
};

FlashAreaPlace flash_area_place();

}  // namespace board::sim
