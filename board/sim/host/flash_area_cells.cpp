/*
 * Backs the firmware's single flash data area with a row-aligned host buffer. flash_area() fixes
 * its size once; until then flash_area_place() returns an empty place and flash_bus_address()
 * aborts.
 */
#include "board/sim/host/flash_area_cells.h"

#include <chip/flash_area.h>
#include <chip/saml21e17b.h>

#include <cstdio>
#include <cstdlib>

namespace board::sim {

namespace {
constexpr std::uint32_t kLargestArea = RWWEE_SIZE;  // the whole RWWEE section

// Constant-initialised, so usable by the firmware's static objects however
// early they are constructed.
alignas(NVM_ROW_SIZE) std::uint64_t area_cells[kLargestArea / 8];
// Zero means no area is declared yet, so flash_area() must refuse a size of 0.
std::uint32_t area_size = 0;

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "virtual board: flash area: %s\n", what);
  std::abort();
}
}  // namespace

FlashAreaPlace flash_area_place() {
  if (area_size == 0) return {};
  return {RWWEE_BASE, area_size, area_cells};
}

}  // namespace board::sim

namespace board {

const FlashWord* flash_area(uint32_t bytes) {
  using namespace board::sim;
  if (area_size != 0) fail("the board holds one data area and it is declared already");
  if (bytes == 0 || bytes > kLargestArea) fail("size out of range");
  // Rounds up to whole rows: with 256-byte rows, 1 byte takes 256 and 257 bytes take 512.
  area_size = (bytes + NVM_ROW_SIZE - 1) / NVM_ROW_SIZE * NVM_ROW_SIZE;
  return reinterpret_cast<const FlashWord*>(area_cells);
}

uint32_t flash_bus_address(const volatile void* location) {
  using namespace board::sim;
  const auto p = reinterpret_cast<std::uintptr_t>(location);
  const auto start = reinterpret_cast<std::uintptr_t>(area_cells);
  // The bound is the rounded size, so padding in the last row translates too.
  if (area_size == 0 || p < start || p >= start + area_size) fail("address outside the data area");
  return flash_area_place().base + static_cast<uint32_t>(p - start);
}

}  // namespace board
