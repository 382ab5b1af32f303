// Register cell of the chip's peripherals.
//
// On the device a register is a volatile cell at its data-sheet address.
// On the host the same name is a cell of the same size at the same offset in
// a block that stands for the peripheral; each read and write goes to the
// virtual board, which decodes the address, runs the peripheral model and
// spends the access time. The firmware cannot tell the two apart.
#pragma once

#include <stdint.h>

#if defined(KORVALT_HOST)

// A read in the block of the last access with no event due goes to the
// model inline; everything else through the virtual board's calls.
#include "board/sim/host/register_fast_path.h"

namespace board {
// Implemented by the virtual board (board/sim/host/register_bus.cpp).
uint32_t register_read(const void* cell, unsigned size);
void register_write(void* cell, unsigned size, uint32_t value);
void* peripheral_block(uint32_t base);

inline void* peripheral_at(uint32_t base) {
  if (void* block = sim::block_fast(base)) return block;
  return peripheral_block(base);
}
}  // namespace board

template <typename T>
class Reg {
 public:
  operator T() const {
    uint32_t value;
    if (board::sim::read_fast(this, sizeof(T), value)) return static_cast<T>(value);
    return static_cast<T>(board::register_read(this, sizeof(T)));
  }
  Reg& operator=(T value) {
    board::register_write(this, sizeof(T), value);
    return *this;
  }
  Reg& operator=(const Reg& other) { return *this = static_cast<T>(other); }
  Reg& operator|=(T bits) { return *this = static_cast<T>(static_cast<T>(*this) | bits); }
  Reg& operator&=(T bits) { return *this = static_cast<T>(static_cast<T>(*this) & bits); }

 private:
  T cell_;  // keeps the data-sheet size and offset; the value lives in the model
};

#define KORVALT_PERIPHERAL(type, base) (reinterpret_cast<type*>(board::peripheral_at(base)))

#else

template <typename T>
using Reg = volatile T;

#define KORVALT_PERIPHERAL(type, base) (reinterpret_cast<type*>(base))

#endif
