// The SAML21E17B's peripheral models on their bus addresses.
#pragma once

#include "board/sim/peripherals/systick_scb_model.h"
#include "board/sim/peripherals/flash_memory.h"
#include "board/sim/peripherals/gclk_model.h"
#include "board/sim/peripherals/mclk_model.h"
#include "board/sim/peripherals/nvmctrl_model.h"
#include "board/sim/peripherals/oscctrl_model.h"
#include "board/sim/peripherals/port_model.h"
#include "board/sim/peripherals/sercom_i2c_master_model.h"
#include "board/sim/peripherals/sercom_usart_model.h"
#include "board/sim/peripherals/tc_model.h"
#include "board/sim/peripherals/wdt_model.h"

namespace board::sim {

class VirtualBoard;

class Chip {
 public:
  explicit Chip(VirtualBoard& board);
  Chip(const Chip&) = delete;
  Chip& operator=(const Chip&) = delete;

  void reset(ResetCause cause);
  void check_cpu_clock();

 private:
  VirtualBoard& board_;

 public:

  OscctrlModel oscctrl;
  GclkModel gclk;
  MclkModel mclk;
  SysTickTimer systick;
  SystemControl scb;
  Port port;
  SercomUsartModel serial;  // Serial1
  SercomI2cMaster i2c;  // Wire
  TcCounter tc0;
  Watchdog wdt;
  FlashMemory flash;  // the firmware's data area, in the RWWEE section; survives every reset
  // The main array's top rows, 2560 bytes below 0x20000 (where older
  // firmware kept its settings): no image of this firmware reaches them (its
  // limit is 32 KB), so a main-array erase or write may be tried there.
  FlashMemory main_rows;
  NvmctrlModel nvmctrl;
};

}  // namespace board::sim
