// The emulated EEPROM's flash area (1280 bytes) as a commit leaves it: the
// given bytes from address 0, the rest of the 1024-byte store zero, the
// valid flag, three reserved bytes and the signature, then erased flash.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

namespace korvalt_test {

inline std::vector<std::uint8_t> committed_area(const std::vector<std::uint8_t>& first) {
  std::vector<std::uint8_t> area(1280, 0xFF);
  std::fill(area.begin(), area.begin() + 1024, 0x00);
  std::copy(first.begin(), first.end(), area.begin());
  const std::uint8_t tail[] = {1, 0, 0, 0, 0x55, 0xDA, 0xBA, 0x00};
  std::copy(std::begin(tail), std::end(tail), area.begin() + 1024);
  return area;
}

// A device commissioned for batches of 5 samples, the other settings at
// their first-start values: start-up loads that count and writes no flash.
inline std::vector<std::uint8_t> five_sample_flash() {
  return committed_area({0, 3, 1, 30, 0, 100, 10, 0, 1, 50, 0, 100, 10, 0});
}

}  // namespace korvalt_test
