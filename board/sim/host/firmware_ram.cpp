#include "board/sim/host/firmware_ram.h"

#include <vector>

extern "C" {
// Bounds of the firmware's data and bss, from the linker script.
extern std::uint8_t __korvalt_ram_start[] __attribute__((weak));
extern std::uint8_t __korvalt_ram_end[] __attribute__((weak));
}

namespace board::sim::firmware_ram {

namespace {
std::vector<std::uint8_t>& image() {
  static std::vector<std::uint8_t> reset_image;
  return reset_image;
}

// A plain byte loop the sanitizers do not instrument: the section holds the
// globals' redzones too, which must be copied as they are.
__attribute__((no_sanitize("address", "undefined"))) void copy(std::uint8_t* to, const std::uint8_t* from,
                                                                std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) to[i] = from[i];
}
}  // namespace

std::span<std::uint8_t> bytes() {
  if (__korvalt_ram_start == nullptr || __korvalt_ram_end == nullptr) return {};
  return {__korvalt_ram_start, static_cast<std::size_t>(__korvalt_ram_end - __korvalt_ram_start)};
}

void restore_reset_image() {
  const auto ram = bytes();
  auto& saved = image();
  if (saved.empty()) {
    saved.resize(ram.size());
    copy(saved.data(), ram.data(), ram.size());
    return;
  }
  copy(ram.data(), saved.data(), ram.size());
}

std::span<const std::uint8_t> reset_image() { return image(); }

__attribute__((no_sanitize("address", "undefined"))) bool at_reset_image() {
  const auto ram = bytes();
  const auto& saved = image();
  if (saved.size() != ram.size()) return false;
  for (std::size_t i = 0; i < ram.size(); ++i)
    if (ram[i] != saved[i]) return false;
  return true;
}

}  // namespace board::sim::firmware_ram
