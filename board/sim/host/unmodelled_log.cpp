/*
 * Turns each unmodelled access into a named record, passes it to the observer shared by all logs,
 * then keeps it, while there is room, until take().
 */
#include "board/sim/host/unmodelled_log.h"

#include <cstdio>
#include <utility>

namespace board::sim {

namespace {
UnmodelledLog::Observer observer = nullptr;
}  // namespace

std::string register_name(std::span<const RegisterRow> rows, std::uint32_t offset) {
  // An offset inside a wider register gives its name and the byte: 0x0E in a register at 0x0C ends
  // in "byte 2".
  if (const RegisterRow* r = row_at(rows, offset); r != nullptr) {
    if (r->offset == offset) return r->name;
    return std::string(r->name) + " byte " + std::to_string(offset - r->offset);
  }
  char text[24];
  std::snprintf(text, sizeof text, "offset 0x%02X", offset);
  return text;
}

std::string UnmodelledAccess::line() const {
  char value_text[48];
  // Two hex digits per byte of access: a 2-byte 0x12 prints as 0x0012.
  if (write)
    std::snprintf(value_text, sizeof value_text, "write of 0x%0*X not modelled, ignored", static_cast<int>(2 * size),
                  value);
  else
    std::snprintf(value_text, sizeof value_text, "read not modelled, reads 0x%0*X", static_cast<int>(2 * size), value);
  return peripheral + " " + reg + ": " + value_text;
}

void UnmodelledLog::set_observer(Observer o) { observer = o; }

void UnmodelledLog::add(Cycles time, const char* peripheral, std::span<const RegisterRow> rows, std::uint32_t offset,
                        unsigned size, bool write, std::uint32_t value) {
  add(UnmodelledAccess{time, peripheral, register_name(rows, offset), write, size, value});
}

void UnmodelledLog::add(UnmodelledAccess access) {
  ++count_;
  // Runs before the move below empties the record, and also for accesses past kKept.
  if (observer != nullptr) observer(access);
  if (kept_.size() < kKept) kept_.push_back(std::move(access));
}

// Makes room for kKept more; count_ stays as it is.
std::vector<UnmodelledAccess> UnmodelledLog::take() { return std::exchange(kept_, {}); }

}  // namespace board::sim
