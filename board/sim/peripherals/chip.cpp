#include "board/sim/peripherals/chip.h"

#include <chip/saml21e17b.h>

#include "board/sim/host/flash_area_cells.h"
#include "board/sim/host/virtual_board.h"
#include "board/sim/parts/board_wiring.h"
#include "board/sim/peripherals/sercom_pads.h"

namespace board::sim {

void Mclk::reset() {
  ++epoch_;
  regs_.clear();
  // Reset values of the bus clock masks (AHB, APBA..APBE): all buses on.
  regs_.set(0x10, 4, 0xFFFFFFFFu);
  regs_.set(0x14, 4, 0xFFFFFFFFu);
  regs_.set(0x18, 4, 0xFFFFFFFFu);
  regs_.set(0x1C, 4, 0xFFFFFFFFu);
  regs_.set(0x20, 4, 0xFFFFFFFFu);
  regs_.set(0x24, 4, 0xFFFFFFFFu);
  regs_.set(0x04, 1, 1);  // CPUDIV /1
}

namespace {
// The SERCOM the board's serial line and I2C bus are modelled on: the one
// their pads reach by function C (PAD0 for TX and SDA), as the chip's
// documented pin-out pairs them. The firmware must use that one: there is
// no model at any other SERCOM, and its accesses there fail as unmapped.
constexpr unsigned sercom_at(std::uint8_t pad) {
  for (const PadRoute& r : kPadRoutes)
    if (r.port == pad && r.function == kFunctionC && r.to.pad == 0) return r.to.sercom;
  return ~0u;
}
constexpr unsigned kSerialSercom = sercom_at(wiring::kPcSerial.tx);
constexpr unsigned kI2cSercom = sercom_at(wiring::kAccelerometerBus.sda);
static_assert(kSerialSercom == 3 && kI2cSercom == 0, "the pads reach SERCOM3 and SERCOM0");
constexpr std::uint32_t sercom_base(unsigned n) { return n < 5 ? SERCOM0_BASE + 0x400 * n : SERCOM5_BASE; }
constexpr std::uint32_t kMainRowsSize = 10 * FlashMemory::kRowSize;
constexpr std::uint32_t kMainRowsBase = FLASH_BASE + FLASH_SIZE - kMainRowsSize;
}  // namespace

Chip::Chip(VirtualBoard& board)
    : oscctrl(board),
      gclk(board, oscctrl),
      systick(board, gclk, mclk),
      scb(board),
      port(board, board.pins()),
      serial(board, gclk, mclk, port, board.uart(),
             UartWiring{kSerialSercom, wiring::kPcSerial.tx, wiring::kPcSerial.rx}),
      i2c(board, gclk, mclk, port, board.i2c(),
          I2cWiringModel{kI2cSercom, wiring::kAccelerometerBus.sda, wiring::kAccelerometerBus.scl}),
      tc0(board, gclk, GCLK_PCH_TC0_TC1, TC0_IRQn),
      wdt(board),
      flash(flash_area_place().base, flash_area_place().size),
      main_rows(kMainRowsBase, kMainRowsSize),
      nvmctrl(board, flash, main_rows) {
  board.map(OSCCTRL_BASE, sizeof(::Oscctrl), &oscctrl);
  board.map(MCLK_BASE, sizeof(::Mclk), &mclk);
  board.map(GCLK_BASE, sizeof(::Gclk), &gclk);
  board.map(SYSTICK_BASE, sizeof(SysTickRegs), &systick);
  board.map(SCB_BASE, sizeof(::Scb), &scb);
  board.map(PORT_BASE, sizeof(PortGroup), &port);
  board.map(sercom_base(kSerialSercom), SERCOM_BLOCK_SIZE, &serial);
  board.map(sercom_base(kI2cSercom), SERCOM_BLOCK_SIZE, &i2c);
  board.add_timed(&systick);
  board.add_timed(&serial);
  board.map(WDT_BASE, sizeof(::Wdt), &wdt);
  board.map(TC0_BASE, sizeof(TcCount16), &tc0);
  board.map(NVIC_BASE, sizeof(::Nvic), &board.interrupts());
  board.add_timed(&tc0);
  board.add_timed(&wdt);
  board.map(NVMCTRL_BASE, sizeof(::Nvmctrl), &nvmctrl);
  board.add_timed(&nvmctrl);
  if (const auto area = flash_area_place(); area.size != 0)
    board.map(area.base, area.size, &nvmctrl.flash_port(), area.cells);
  gclk.on_change([](void* tc) { static_cast<TcCounter*>(tc)->clock_changed(); }, &tc0);
  oscctrl.on_change([](void* g) { static_cast<Gclk*>(g)->changed(); }, &gclk);
  board.interrupts().set_handler(TC0_IRQn, TC0_Handler);
  board.interrupts().set_handler(WDT_IRQn, WDT_Handler);
  board.interrupts().set_handler(SERCOM0_IRQn + kSerialSercom, SERCOM3_Handler);
  board.interrupts().set_systick_handler(SysTick_Handler);
  // The bus's pull-ups on the I2C pads, as the pads read them while the
  // board layer drives the lines by hand.
  port.connect_pad(wiring::kAccelerometerBus.sda, [this](Cycles now) { return i2c.sda_high(now); });
  port.connect_pad(wiring::kAccelerometerBus.scl, [this](Cycles now) { return i2c.scl_high(now); });
  board.on_reset([this](ResetCause cause) { reset(cause); });
  reset(ResetCause::PowerOn);
}

void Chip::reset(ResetCause cause) {
  oscctrl.reset();
  gclk.reset();
  mclk.reset();
  systick.reset();
  scb.reset();
  port.reset();
  serial.reset();
  i2c.reset();
  tc0.reset();
  wdt.reset();
  nvmctrl.reset(cause);
}

namespace detail {
// While the program loads, before any test bench powers a board on, the
// firmware's static objects already read the chip (the flash geometry in
// NVMCTRL.PARAM): they see this board, never reset and never run.
VirtualBoard& load_time_board() {
  static VirtualBoard board;
  static Chip chip(board);
  return board;
}
}  // namespace detail

}  // namespace board::sim
