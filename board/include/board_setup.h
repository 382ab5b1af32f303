// Set-up steps the board layer's peripherals share: handing a pad to its
// peripheral function and giving an interrupt line its level.
#pragma once

#include <stdint.h>

#include "board_start.h"
#include "board_wait.h"
#include "chip/saml21e17b.h"

namespace board {

inline void route_pad(uint8_t port, uint8_t function) {
  const uint8_t pair = static_cast<uint8_t>(port / 2);
  const uint8_t mux = PORT->PMUX[pair];
  PORT->PMUX[pair] = (port & 1u) != 0
                         ? static_cast<uint8_t>((mux & PORT_PMUX_PMUXE_Msk) | (function << PORT_PMUX_PMUXO_Pos))
                         : static_cast<uint8_t>((mux & PORT_PMUX_PMUXO_Msk) | function);
  PORT->PINCFG[port] = PORT_PINCFG_PMUXEN;
}

inline void set_interrupt_level(uint32_t irq, uint8_t level) {
  const uint32_t shift = 8 * (irq % 4);
  NVIC->IPR[irq / 4] = (NVIC->IPR[irq / 4] & ~(0xFFu << shift)) |
                       (static_cast<uint32_t>(nvic_priority_byte(level)) << shift);
}

// Feeds a peripheral's GCLK channel from a generator and waits until it
// runs; a channel that never reads back enabled is noted as a start fault.
inline void feed_channel(uint32_t channel, uint32_t generator) {
  GCLK->PCHCTRL[channel] = (generator & GCLK_PCHCTRL_GEN_Msk) | GCLK_PCHCTRL_CHEN;
  if (!wait_until([channel] { return (GCLK->PCHCTRL[channel] & GCLK_PCHCTRL_CHEN) != 0; }, kBoundSync))
    note_start_fault(kFaultChannel);
}

// Waits for a SERCOM's SYNCBUSY bits to clear in its set-up; noted as a
// start fault if they do not.
template <typename Sercom>
inline void wait_sercom_sync(Sercom* s, uint32_t bits) {
  if (!wait_until([s, bits] { return (s->SYNCBUSY & bits) == 0; }, kBoundSync)) note_start_fault(kFaultSercom);
}

}  // namespace board
