// pinMode, digitalWrite and digitalRead on the PORT registers, through the
// board's pin table.
#include <Arduino.h>
#include <board_pins.h>
#include <chip/core.h>

namespace {

// Board pin -> PAnn, or kNoPortPin for a pin the board does not have.
struct PortTable {
  uint8_t port[kBoardPinCount];
};
constexpr PortTable make_table() {
  PortTable t{};
  for (uint32_t pin = 0; pin < kBoardPinCount; ++pin) t.port[pin] = port_pin_of(pin);
  return t;
}
constexpr PortTable kPorts = make_table();

uint8_t port_of(uint32_t pin) { return pin < kBoardPinCount ? kPorts.port[pin] : kNoPortPin; }

}  // namespace

void pinMode(uint32_t pin, uint32_t mode) {
  board::code_cycles(board::Code::PinMode);
  const uint8_t port = port_of(pin);
  if (port == kNoPortPin) return;
  const uint32_t bit = 1u << port;
  switch (mode) {
    case PIO_OUTPUT:
      // Keeps the level OUT holds; the input stays on so that a read gives it.
      PORT->DIRSET = bit;
      PORT->PINCFG[port] = PORT_PINCFG_INEN;
      return;
    case PIO_INPUT_PULLUP:
      // On an input with PULLEN, OUT chooses the pull: set it before the pull is on.
      PORT->DIRCLR = bit;
      PORT->OUTSET = bit;
      PORT->PINCFG[port] = PORT_PINCFG_INEN | PORT_PINCFG_PULLEN;
      return;
    case PIO_INPUT_PULLDOWN:
      PORT->DIRCLR = bit;
      PORT->OUTCLR = bit;
      PORT->PINCFG[port] = PORT_PINCFG_INEN | PORT_PINCFG_PULLEN;
      return;
    default: return;  // unknown modes change nothing
  }
}

void digitalWrite(uint32_t pin, uint32_t level) {
  board::code_cycles(board::Code::PinWrite);
  const uint8_t port = port_of(pin);
  if (port == kNoPortPin) return;
  if (level != LOW)
    PORT->OUTSET = 1u << port;
  else
    PORT->OUTCLR = 1u << port;
}

int digitalRead(uint32_t pin) {
  board::code_cycles(board::Code::PinRead);
  const uint8_t port = port_of(pin);
  if (port == kNoPortPin) return LOW;
  return (PORT->IN >> port) & 1u ? HIGH : LOW;
}
