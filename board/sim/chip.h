// The SAML21E17B's peripheral models on their bus addresses.
#pragma once

#include "board/sim/flash_memory.h"
#include "board/sim/gclk.h"
#include "board/sim/nvmctrl.h"
#include "board/sim/register_file.h"
#include "board/sim/tc_counter.h"
#include "board/sim/watchdog.h"

namespace board::sim {

class VirtualBoard;

// MCLK: only the bus clock masks, kept as written; every bus clock the
// firmware uses is on from the board layer's start-up.
class Mclk final : public RegisterDevice {
 public:
  void reset();
  std::uint32_t read(std::uint32_t offset, unsigned size) override { return regs_.get(offset, size); }
  void write(std::uint32_t offset, unsigned size, std::uint32_t value) override { regs_.set(offset, size, value); }

 private:
  RegisterBytes<0x28> regs_;
};

class Chip {
 public:
  explicit Chip(VirtualBoard& board);
  Chip(const Chip&) = delete;
  Chip& operator=(const Chip&) = delete;

  void reset(ResetCause cause);

  Gclk gclk;
  Mclk mclk;
  TcCounter tc0;
  Watchdog wdt;
  FlashMemory flash;  // the firmware's data area; survives every reset
  Nvmctrl nvmctrl;
};

}  // namespace board::sim
