// One area of the emulated EEPROM (1280 bytes) as a commit leaves it: the
// given bytes from address 0, the rest of the 1024-byte store zero, the
// valid flag, three reserved bytes and the signature, then erased flash.
#pragma once

#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

#include "board/sim/host/virtual_device.h"

namespace korvalt_test {

// The data area holds the settings' copy, then their primary area; each
// area is 1280 bytes of the same layout.
constexpr std::size_t kStoreArea = 1280;

inline std::span<const std::uint8_t> primary_area(const board::sim::VirtualDevice& device) {
  return device.flash_area().subspan(device.flash_area().size() - kStoreArea);
}
inline std::span<const std::uint8_t> copy_area(const board::sim::VirtualDevice& device) {
  return device.flash_area().subspan(device.flash_area().size() - 2 * kStoreArea, kStoreArea);
}

// The data area after each erase or page write as it reaches the flash,
// on a device without a flash image file (which would take the hook).
struct FlashHistory {
  explicit FlashHistory(board::sim::VirtualDevice& device) {
    device.chip().nvmctrl.on_flash_change([this, &device] {
      steps.emplace_back(device.flash_area().begin(), device.flash_area().end());
    });
  }
  std::vector<std::vector<std::uint8_t>> steps;
};

inline std::vector<std::uint8_t> committed_area(const std::vector<std::uint8_t>& first) {
  std::vector<std::uint8_t> area(1280, 0xFF);
  std::fill(area.begin(), area.begin() + 1024, 0x00);
  std::copy(first.begin(), first.end(), area.begin());
  const std::uint8_t tail[] = {1, 0, 0, 0, 0x55, 0xDA, 0xBA, 0x00};
  std::copy(std::begin(tail), std::end(tail), area.begin() + 1024);
  return area;
}

// What the first start stores: booting on it loads the first-start
// settings and writes no flash, so start-up is short.
inline std::vector<std::uint8_t> first_start_flash() {
  return committed_area({1, 3, 1, 30, 0, 100, 10, 0, 1, 50, 0, 100, 10, 0, 2, 0, 45, 0, 100, 0, 0});
}

// A device commissioned for batches of 5 samples, the other settings at
// their first-start values: start-up loads that count and writes no flash.
inline std::vector<std::uint8_t> five_sample_flash() {
  return committed_area({0, 3, 1, 30, 0, 100, 10, 0, 1, 50, 0, 100, 10, 0});
}

}  // namespace korvalt_test
