// Serial1 on a SERCOM USART: 8N1 from generator 0, a receive interrupt that
// fills a ring, a data-register-empty interrupt that drains the send ring.
#include <Arduino.h>
#include <board_pins.h>
#include <board_setup.h>
#include <board_start.h>
#include <chip/core.h>

Uart Serial1;

namespace {

constexpr uint8_t kSerialLevel = 3;
constexpr uint32_t kSendSlotBoundMs = board::kBoundSendSlot / (board::kCpuHz / 1000);
constexpr uint16_t kLineErrors = SERCOM_USART_STATUS_PERR | SERCOM_USART_STATUS_FERR | SERCOM_USART_STATUS_BUFOVF;

SercomUsart* usart() { return KORVALT_PERIPHERAL(SercomUsart, kSerial1Wiring.base); }

}  // namespace

extern "C" void SERCOM3_Handler(void) { Serial1.on_interrupt(); }

void Uart::begin(uint32_t baud) {
  board::code_cycles(board::Code::SerialCall);
  constexpr SerialWiring w = kSerial1Wiring;
  NVIC->ICER[0] = 1u << w.irq;
  MCLK->APBCMASK |= w.apbc_bit;
  board::feed_channel(w.gclk_core, 0);
  board::route_pad(w.tx_port, w.function);
  // RX idles at the mark level, high, and needs a pull-up when nothing
  // drives it (no cable). A pad the SERCOM owns takes only a pull-down
  // (board-layer facts 3, data sheet 32.5.1), which would hold the line at
  // a break: route_pad leaves PULLEN off, and the pull-up must be the
  // board's (WIRING TO CONFIRM, board_pins.h).
  board::route_pad(w.rx_port, w.function);
  rx_head_ = 0;
  rx_tail_ = 0;
  tx_head_ = 0;
  tx_tail_ = 0;
  tx_stalled_ = false;
  baud_ = baud;
  board::set_interrupt_level(w.irq, kSerialLevel);
  NVIC->ICPR[0] = 1u << w.irq;
  NVIC->ISER[0] = 1u << w.irq;
  configure();
  open_ = true;
}

void Uart::configure() {
  constexpr SerialWiring w = kSerial1Wiring;
  SercomUsart* u = usart();
  u->CTRLA = SERCOM_CTRLA_SWRST;
  board::wait_sercom_sync(u, SERCOM_SYNCBUSY_SWRST);
  // Asynchronous, LSB first, no parity, 16 samples a bit; one stop bit and
  // eight data bits (CTRLB's zero fields).
  u->CTRLA = SERCOM_CTRLA_MODE_USART_INT_CLK | SERCOM_USART_CTRLA_DORD | SERCOM_USART_CTRLA_SAMPR_16X_ARITHMETIC |
             (w.txpo << SERCOM_USART_CTRLA_TXPO_Pos) | (w.rxpo << SERCOM_USART_CTRLA_RXPO_Pos);
  u->CTRLB = SERCOM_USART_CTRLB_TXEN | SERCOM_USART_CTRLB_RXEN;
  u->BAUD = sercom_usart_baud(board::kCpuHz, baud_);
  // A reset clears INTENSET: a ring that still holds bytes asks for DRE again.
  tx_armed_ = tx_tail_ != tx_head_;
  u->INTENSET = tx_armed_ ? SERCOM_USART_INT_RXC | SERCOM_USART_INT_DRE : SERCOM_USART_INT_RXC;
  u->CTRLA = u->CTRLA | SERCOM_CTRLA_ENABLE;
  board::wait_sercom_sync(u, SERCOM_SYNCBUSY_ENABLE);
}

int Uart::available() {
  board::code_cycles(board::Code::SerialCall);
  return (rx_head_ - rx_tail_) & kRingMask;
}

int Uart::read() {
  board::code_cycles(board::Code::SerialCall);
  const uint16_t tail = rx_tail_;
  if (tail == rx_head_) return -1;
  const uint8_t byte = rx_[tail];
  rx_tail_ = (tail + 1) & kRingMask;
  return byte;
}

size_t Uart::write(uint8_t byte) {
  board::code_cycles(board::Code::SerialCall);
  if (!open_) return 0;  // a port never begun sends nothing
  const uint16_t head = tx_head_;
  const uint16_t next = (head + 1) & kRingMask;
  // Full: the data-register-empty interrupt frees a slot a frame time later.
  // A transmitter that never asks for the next byte (its clock gone) would
  // hold the pass here for good: past the bound, counted in SysTick's
  // milliseconds while the core sleeps, the byte is dropped, the line being
  // dead anyway, and so is every byte after it until a slot frees, at once,
  // so that a pass that prints does not take the bound for each byte.
  if (next == tx_tail_ && tx_stalled_) return 0;
  const uint32_t since = board::millis_count;
  while (next == tx_tail_) {
    if (board::millis_count - since > kSendSlotBoundMs) {
      tx_stalled_ = true;
      return 0;
    }
    board::wait_for_interrupt();
  }
  tx_stalled_ = false;
  tx_[head] = byte;
  tx_head_ = next;
  // Enabled after the byte is in the ring: a handler that runs in between
  // either sends it (on) or has not been asked (off, enabled here).
  if (!tx_armed_) {
    tx_armed_ = true;
    usart()->INTENSET = SERCOM_USART_INT_DRE;
  }
  return 1;
}

void Uart::on_interrupt() {
  SercomUsart* u = usart();
  uint8_t flags = u->INTFLAG;
  while ((flags & SERCOM_USART_INT_RXC) != 0) {
    const uint16_t status = u->STATUS;
    const uint8_t byte = static_cast<uint8_t>(u->DATA);  // reading DATA clears RXC
    if ((status & kLineErrors) != 0) {
      // A broken frame or an overrun: clear the errors (written back as
      // ones, as the SAM R30's page of this SERCOM gives), drop the byte.
      // An error that reads set again would drop every byte from now on:
      // the USART is reset instead, keeping both rings.
      u->STATUS = kLineErrors;
      u->INTFLAG = SERCOM_USART_INT_ERROR;
      if ((u->STATUS & kLineErrors) != 0) {
        configure();
        return;
      }
    } else {
      const uint16_t head = rx_head_;
      const uint16_t next = (head + 1) & kRingMask;
      if (next != rx_tail_) {  // a full ring loses the byte
        rx_[head] = byte;
        rx_head_ = next;
      }
    }
    flags = u->INTFLAG;
  }
  if ((flags & SERCOM_USART_INT_DRE) != 0 && tx_armed_) {
    const uint16_t tail = tx_tail_;
    if (tail != tx_head_) {
      u->DATA = tx_[tail];  // clears DRE until the byte moves to the shifter
      tx_tail_ = (tail + 1) & kRingMask;
    } else {
      tx_armed_ = false;
      u->INTENCLR = SERCOM_USART_INT_DRE;
    }
  }
}
