// What the board layer's code asks of the virtual board on the host: the
// register bus behind the register cells, PRIMASK, waiting for an
// interrupt and the cost of the layer's own code. The common case of a
// read, a block look-up and a code cost is inline in the cells
// (board/sim/host/register_fast_path.h); these calls are the whole path.
#include <chip/core.h>
#include <chip/reg.h>

#include <array>
#include <string>

#include "board/sim/host/virtual_board.h"

using board::sim::the_board;

board::sim::BusState* board::sim::detail::running_bus = nullptr;

namespace {
using board::sim::VirtualBoard;

// The board of a device under way, or null at load time (the firmware's
// static constructors run before any device exists). The load-time case
// goes through calls of its own, so that the per-access entries below need
// no stack frame of their own: each is a load, a test and a jump into the
// board's inline fast path.
VirtualBoard* running_board() { return board::sim::detail::current_board; }

[[gnu::noinline, gnu::cold]] uint32_t read_at_load_time(const void* cell, unsigned size) {
  return the_board().read_register(cell, size);
}
[[gnu::noinline, gnu::cold]] void write_at_load_time(void* cell, unsigned size, uint32_t value) {
  the_board().write_register(cell, size, value);
}
[[gnu::noinline, gnu::cold]] void* block_at_load_time(uint32_t base) { return the_board().block(base); }
[[gnu::noinline, gnu::cold]] void spend_at_load_time(uint32_t cycles) { the_board().spend(cycles); }
}  // namespace

namespace board {
uint32_t register_read(const void* cell, unsigned size) {
  VirtualBoard* b = running_board();
  if (b == nullptr) [[unlikely]]
    return read_at_load_time(cell, size);
  return b->read_register(cell, size);
}
void register_write(void* cell, unsigned size, uint32_t value) {
  VirtualBoard* b = running_board();
  if (b == nullptr) [[unlikely]] {
    write_at_load_time(cell, size, value);
    return;
  }
  b->write_register(cell, size, value);
}
void* peripheral_block(uint32_t base) {
  VirtualBoard* b = running_board();
  if (b == nullptr) [[unlikely]]
    return block_at_load_time(base);
  return b->block(base);
}

// CPSID/CPSIE (the timing table's row): an interrupt is taken only after
// CPSIE.
constexpr board::sim::Cycles kMaskCycles = board::sim::cycles(board::sim::Timing::Primask);

void set_primask(bool masked) {
  auto& b = the_board();
  if (masked) {
    b.interrupts().set_primask(true);
    b.spend(kMaskCycles);
    return;
  }
  b.spend(kMaskCycles);
  b.interrupts().set_primask(false);
  b.take_interrupts();
}

// WFI: the core sleeps until the next interrupt; here, until the next event
// of any model, which is where an interrupt can come from.
void wait_for_interrupt() { the_board().idle_until(board::sim::kNever); }

namespace {
using board::sim::Timing;
constexpr Timing row_of(Code code) {
  switch (code) {
    case Code::Millis: return Timing::MillisCode;
    case Code::PinMode: return Timing::PinModeCode;
    case Code::PinWrite: return Timing::PinWriteCode;
    case Code::PinRead: return Timing::PinReadCode;
    case Code::SerialCall: return Timing::SerialCallCode;
    case Code::WireCall: return Timing::WireCallCode;
    case Code::WireBuffer: return Timing::WireBufferCode;
  }
  return Timing::Count;
}

// The inline pricing's rows in the order of board::Code.
constexpr bool code_rows_in_order() {
  for (unsigned i = 0; i <= static_cast<unsigned>(Code::WireBuffer); ++i)
    if (board::sim::kCodeRows[i] != row_of(static_cast<Code>(i))) return false;
  return std::size(board::sim::kCodeRows) == static_cast<unsigned>(Code::WireBuffer) + 1;
}
static_assert(code_rows_in_order(), "kCodeRows follows board::Code");
}  // namespace

// The board layer's code when an event falls inside it, or at load time.
void spend_code_cycles(uint32_t cycles) {
  VirtualBoard* b = running_board();
  if (b == nullptr) [[unlikely]] {
    spend_at_load_time(cycles);
    return;
  }
  b->spend(cycles);
}

}  // namespace board

namespace board::sim {
std::string describe(const I2cTransfer& t) {
  std::string s = t.read ? "R" : "W";
  if (!t.acknowledged) return s + " NACK";
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (std::size_t i = 0; i < t.count; ++i) {
    s.push_back(' ');
    s.push_back(kHex[t.bytes[i] >> 4]);
    s.push_back(kHex[t.bytes[i] & 0xF]);
  }
  return s;
}
}  // namespace board::sim
