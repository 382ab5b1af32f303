// Register accesses that no model implements: a register of the chip's
// layout the model leaves out, reserved space in a block, or a value of a
// modelled register whose effect the model does not have (a command it
// does not know). Nothing is dropped in silence: each is kept here with its
// time, and the virtual device's users show them (korvalt-sim on its
// timeline and in its summary; the test programs fail on them).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "board/sim/host/timing.h"
#include "board/sim/peripherals/register_table.h"

namespace board::sim {

struct UnmodelledAccess {
  Cycles time = 0;
  std::string peripheral;  // "TC0"
  std::string reg;         // "CC1", "offset 0x0E"
  bool write = false;
  unsigned size = 0;
  std::uint32_t value = 0;  // written, or what the read returned
  // "TC0 CC1: write of 0x1234 not modelled, ignored"
  std::string line() const;
};

class UnmodelledLog {
 public:
  // What a test program installs to see every access of every board it
  // makes; none by default.
  using Observer = void (*)(const UnmodelledAccess&);
  static void set_observer(Observer observer);

  // Records one. `rows` name the register at `offset`.
  void add(Cycles time, const char* peripheral, std::span<const RegisterRow> rows, std::uint32_t offset, unsigned size,
           bool write, std::uint32_t value);
  void add(UnmodelledAccess access);
  std::uint64_t count() const { return count_; }
  // Those not yet taken; a long run keeps only what its reader has not
  // taken, up to kKept of them (the count goes on).
  std::vector<UnmodelledAccess> take();

  static constexpr std::size_t kKept = 1000;

 private:
  std::vector<UnmodelledAccess> kept_;
  std::uint64_t count_ = 0;
};

}  // namespace board::sim
