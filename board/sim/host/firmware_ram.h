// The firmware's RAM on the host: its data and bss are linked into one
// section (see cmake/firmware_ram.ld). A copy taken after static
// construction is the RAM's content at reset, restored on every reset.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace board::sim::firmware_ram {

std::span<std::uint8_t> bytes();
// Takes the reset image once (the first call), then restores it.
void restore_reset_image();
// The image restored at reset; empty until the first restore.
std::span<const std::uint8_t> reset_image();
// Does the RAM hold its reset image, byte for byte (redzones included)?
bool at_reset_image();

}  // namespace board::sim::firmware_ram
