// The register bus's common case, inline where the board layer's host build
// touches a register: the access falls in the block of the last access and
// no event comes before it ends. The cell then goes straight to its model
// and the clock moves by the access time, with no call into the virtual
// board; anything else (another block, an event due, no device running)
// takes the board's own path (board/sim/host/register_bus.cpp), which does
// the same and more. The virtual board keeps its clock, its next event and
// its last block here, so both paths see one state.
#pragma once

#include <cstdint>

#include "board/sim/host/timing.h"
#include "board/sim/peripherals/peripheral.h"

namespace board::sim {

// A peripheral's block of host cells on the bus, and its model (none for a
// block the slow path handles alone).
struct BusBlock {
  std::uint32_t base;
  std::uint32_t size;
  RegisterDevice* device;
  void* host;  // stands for the block's cells
};

struct BusState {
  Cycles now = 0;
  Cycles next_event = kNever;
  std::uint64_t register_accesses = 0;
  const BusBlock* last_block = nullptr;
};

namespace detail {
// The bus of the device under way, or null (load time, a bench of its own):
// then every access takes the board's path. Defined in register_bus.cpp:
// an inline variable could land in the firmware's RAM, which every reset
// restores.
extern BusState* running_bus;
}  // namespace detail

inline constexpr Cycles kRegisterAccessCycles = cycles(Timing::RegisterAccess);

// The cell's model's value, or false when the access is not the common case.
inline bool read_fast(const void* cell, unsigned size, std::uint32_t& value) {
  BusState* bus = detail::running_bus;
  if (bus == nullptr) [[unlikely]]
    return false;
  const BusBlock* block = bus->last_block;
  const auto offset = reinterpret_cast<std::uintptr_t>(cell) - reinterpret_cast<std::uintptr_t>(block->host);
  const Cycles end = bus->now + kRegisterAccessCycles;
  if (offset >= block->size || end >= bus->next_event) [[unlikely]]
    return false;
  bus->now = end;
  ++bus->register_accesses;
  value = block->device->read(static_cast<std::uint32_t>(offset), size);
  return true;
}

// The host cells of the peripheral at `base` when it is the last block, or null.
inline void* block_fast(std::uint32_t base) {
  const BusState* bus = detail::running_bus;
  if (bus == nullptr || bus->last_block->base != base) [[unlikely]]
    return nullptr;
  return bus->last_block->host;
}

// The board layer's own code (board::Code, in the order of its
// enumerators) priced by the timing table's rows; register_bus.cpp checks
// the order against the names.
inline constexpr Timing kCodeRows[] = {Timing::MillisCode,     Timing::PinModeCode, Timing::PinWriteCode,
                                       Timing::PinReadCode,    Timing::SerialCallCode, Timing::WireCallCode,
                                       Timing::WireBufferCode};
constexpr std::uint32_t code_cost(unsigned code) { return static_cast<std::uint32_t>(cycles(kCodeRows[code])); }

// Spends `c` cycles of the board layer's own code when no event falls
// inside them; false otherwise, and nothing is spent.
inline bool spend_fast(Cycles c) {
  BusState* bus = detail::running_bus;
  if (bus == nullptr) [[unlikely]]
    return false;
  const Cycles end = bus->now + c;
  if (end >= bus->next_event) [[unlikely]]
    return false;
  bus->now = end;
  return true;
}

}  // namespace board::sim
