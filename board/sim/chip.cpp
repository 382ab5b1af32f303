#include "board/sim/chip.h"

#include <chip/saml21e17b.h>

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

Chip::Chip(VirtualBoard& board) : tc0(board, gclk, GCLK_PCH_TC0_TC1, TC0_IRQn), wdt(board) {
  board.map(MCLK_BASE, sizeof(::Mclk), &mclk);
  board.map(GCLK_BASE, sizeof(::Gclk), &gclk);
  board.map(WDT_BASE, sizeof(::Wdt), &wdt);
  board.map(TC0_BASE, sizeof(TcCount16), &tc0);
  board.map(NVIC_BASE, sizeof(::Nvic), &board.interrupts());
  board.add_timed(&tc0);
  board.add_timed(&wdt);
  gclk.on_change([](void* tc) { static_cast<TcCounter*>(tc)->clock_changed(); }, &tc0);
  board.interrupts().set_handler(TC0_IRQn, TC0_Handler);
  board.interrupts().set_handler(WDT_IRQn, WDT_Handler);
  board.on_reset([this](ResetCause) { reset(); });
  reset();
}

void Chip::reset() {
  gclk.reset();
  mclk.reset();
  tc0.reset();
  wdt.reset();
}

}  // namespace board::sim
