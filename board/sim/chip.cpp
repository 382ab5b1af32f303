#include "board/sim/chip.h"

#include <chip/saml21e17b.h>

#include "board/sim/flash_area.h"
#include "board/sim/virtual_board.h"

namespace board::sim {

void Mclk::reset() {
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

Chip::Chip(VirtualBoard& board)
    : tc0(board, gclk, GCLK_PCH_TC0_TC1, TC0_IRQn),
      wdt(board),
      flash(flash_area_place().base, flash_area_place().size),
      nvmctrl(board, flash) {
  board.map(MCLK_BASE, sizeof(::Mclk), &mclk);
  board.map(GCLK_BASE, sizeof(::Gclk), &gclk);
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
  board.interrupts().set_handler(TC0_IRQn, TC0_Handler);
  board.interrupts().set_handler(WDT_IRQn, WDT_Handler);
  board.on_reset([this](ResetCause cause) { reset(cause); });
  reset(ResetCause::PowerOn);
}

void Chip::reset(ResetCause cause) {
  gclk.reset();
  mclk.reset();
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
