// The SAML21E17B's peripheral models on their bus addresses.
#pragma once

#include "board/sim/core_peripherals.h"
#include "board/sim/flash_memory.h"
#include "board/sim/gclk.h"
#include "board/sim/mclk.h"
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
  FlashMemory flash;  // the firmware's data area, in the RWWEE section; survives every reset
  // The main array's top rows, 2560 bytes below 0x20000 (where older
  // firmware kept its settings): no image of this firmware reaches them (its
  // limit is 32 KB), so a main-array erase or write may be tried there.
  FlashMemory main_rows;
  Nvmctrl nvmctrl;
};

}  // namespace board::sim
