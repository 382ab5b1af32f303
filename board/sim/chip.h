// The SAML21E17B's peripheral models on their bus addresses.
#pragma once

#include "board/sim/core_peripherals.h"
#include "board/sim/flash_memory.h"
#include "board/sim/gclk.h"
#include "board/sim/nvmctrl.h"
#include "board/sim/oscctrl.h"
#include "board/sim/port.h"
#include "board/sim/register_file.h"
#include "board/sim/sercom_i2c_master.h"
#include "board/sim/sercom_usart.h"
#include "board/sim/tc_counter.h"
#include "board/sim/watchdog.h"

namespace board::sim {

class VirtualBoard;

// MCLK: the CPU divider and the bus clock masks, kept as written. A
// peripheral whose APBC bit is clear does nothing.
class Mclk final : public RegisterDevice {
 public:
  void reset();
  std::uint32_t read(std::uint32_t offset, unsigned size) override { return regs_.get(offset, size); }
  void write(std::uint32_t offset, unsigned size, std::uint32_t value) override { regs_.set(offset, size, value); }
  std::uint32_t cpu_divider() const {
    const std::uint32_t d = regs_.get(0x04, 1);
    return d != 0 ? d : 1;
  }
  bool apbc_on(std::uint32_t bit) const { return (regs_.get(0x1C, 4) & bit) != 0; }

 private:
  RegisterBytes<0x28> regs_;
};

class Chip {
 public:
  explicit Chip(VirtualBoard& board);
  Chip(const Chip&) = delete;
  Chip& operator=(const Chip&) = delete;

  void reset(ResetCause cause);

  Oscctrl oscctrl;
  Gclk gclk;
  Mclk mclk;
  SysTickTimer systick;
  SystemControl scb;
  Port port;
  SercomUsart serial;  // Serial1
  SercomI2cMaster i2c;  // Wire
  TcCounter tc0;
  Watchdog wdt;
  FlashMemory flash;  // the firmware's data area; survives every reset
  Nvmctrl nvmctrl;
};

}  // namespace board::sim
