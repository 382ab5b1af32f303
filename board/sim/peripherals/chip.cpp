#include "board/sim/peripherals/chip.h"

#include <board_pins.h>
#include <chip/saml21e17b.h>

#include "board/sim/host/flash_area_cells.h"
#include "board/sim/host/virtual_board.h"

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
constexpr unsigned sercom_index(std::uint32_t base) { return (base - SERCOM0_BASE) / 0x400; }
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
             UartWiring{sercom_index(kSerial1Wiring.base), kSerial1Wiring.tx_port, kSerial1Wiring.rx_port}),
      i2c(board, gclk, mclk, port, board.i2c(),
          I2cWiringModel{sercom_index(kWireWiring.base), kWireWiring.sda_port, kWireWiring.scl_port}),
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
  board.map(kSerial1Wiring.base, SERCOM_BLOCK_SIZE, &serial);
  board.map(kWireWiring.base, SERCOM_BLOCK_SIZE, &i2c);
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
  board.interrupts().set_handler(kSerial1Wiring.irq, SERCOM3_Handler);
  board.interrupts().set_systick_handler(SysTick_Handler);
  // The bus's pull-ups on the I2C pads, as the pads read them while the
  // board layer drives the lines by hand.
  port.connect_pad(kWireWiring.sda_port, [this](Cycles now) { return i2c.sda_high(now); });
  port.connect_pad(kWireWiring.scl_port, [this](Cycles now) { return i2c.scl_high(now); });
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
