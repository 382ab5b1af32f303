// Stand-in board services of the measuring image. They make the image
// complete and give the cycle benchmark control over what the firmware sees:
// every input comes from a RAM variable that the benchmark writes, every
// output lands in one it can read. They are not the board layer of a
// product: no clock, no SERCOM, no PORT is driven. One input bypasses them:
// the tick reads INT1 inline from PORT's IN register (digitalReadFast),
// which the benchmark writes as it writes these variables.
//
// The variables have C names so that the benchmark finds them in the ELF
// symbol table.
#include <Arduino.h>
#include <Wire.h>
#include <board_start.h>

extern "C" {
// Pins: the level digitalRead returns and the last mode and level set.
constexpr unsigned kStandInPins = 32;
volatile uint8_t stand_in_pin_level[kStandInPins];
volatile uint8_t stand_in_pin_mode[kStandInPins];

// millis(): the value the benchmark sets; no SysTick runs in this image.
volatile uint32_t stand_in_millis;

// Serial1: bytes offered to read() and bytes collected from write().
constexpr unsigned kStandInUartBytes = 256;
volatile uint32_t stand_in_uart_baud;
volatile uint8_t stand_in_uart_rx[kStandInUartBytes];
volatile uint16_t stand_in_uart_rx_length;
volatile uint16_t stand_in_uart_rx_next;
volatile uint8_t stand_in_uart_tx[kStandInUartBytes];
volatile uint16_t stand_in_uart_tx_length;  // bytes written; beyond the buffer only counted

// Wire: the device answers while present; each read transfer takes the next
// bytes of the stream, so a run of samples can be laid out in advance.
constexpr unsigned kStandInI2cBytes = 128;
volatile uint8_t stand_in_i2c_present;
volatile uint8_t stand_in_i2c_stream[kStandInI2cBytes];
volatile uint16_t stand_in_i2c_stream_length;
volatile uint16_t stand_in_i2c_stream_next;
}

// The measuring image keeps the clocks as the chip leaves reset, and its
// stand-ins wait for nothing: no start fault is ever noted.
void board::start() {}
void board::note_start_fault(uint16_t) {}
uint16_t board::start_faults() { return 0; }
void board::print_start_faults() {}

// ---- Pins, time, interrupt masking ---------------------------------------------

void pinMode(uint32_t pin, uint32_t mode) {
  if (pin < kStandInPins) stand_in_pin_mode[pin] = static_cast<uint8_t>(mode);
}

void digitalWrite(uint32_t pin, uint32_t level) {
  if (pin < kStandInPins) stand_in_pin_level[pin] = level != 0 ? HIGH : LOW;
}

int digitalRead(uint32_t pin) {
  if (pin >= kStandInPins) return LOW;
  return stand_in_pin_level[pin] != 0 ? HIGH : LOW;
}

uint32_t millis(void) { return stand_in_millis; }

// PRIMASK set and cleared by the core's own instructions.
void noInterrupts(void) { __asm volatile("cpsid i" ::: "memory"); }
void interrupts(void) { __asm volatile("cpsie i" ::: "memory"); }

// ---- Serial1 --------------------------------------------------------------------

Uart Serial1;

void Uart::begin(uint32_t baud) { stand_in_uart_baud = baud; }

int Uart::available() { return stand_in_uart_rx_length - stand_in_uart_rx_next; }

int Uart::read() {
  const uint16_t next = stand_in_uart_rx_next;
  if (next >= stand_in_uart_rx_length) return -1;
  stand_in_uart_rx_next = static_cast<uint16_t>(next + 1);
  return stand_in_uart_rx[next];
}

size_t Uart::write(uint8_t byte) {
  const uint16_t n = stand_in_uart_tx_length;
  if (n < kStandInUartBytes) stand_in_uart_tx[n] = byte;
  stand_in_uart_tx_length = static_cast<uint16_t>(n + 1);
  return 1;
}

// ---- Wire -----------------------------------------------------------------------

TwoWire Wire;

void TwoWire::begin() {}

uint8_t TwoWire::endTransmission(bool) {
  tx_length_ = 0;
  return stand_in_i2c_present != 0 ? kDone : kAddressRefused;
}

uint8_t TwoWire::requestFrom(uint8_t address, size_t count, bool) {
  address_ = address;
  rx_length_ = 0;
  rx_index_ = 0;
  if (stand_in_i2c_present == 0) return 0;
  if (count > kBufferSize) count = kBufferSize;
  uint16_t next = stand_in_i2c_stream_next;
  while (rx_length_ < count && next < stand_in_i2c_stream_length) rx_[rx_length_++] = stand_in_i2c_stream[next++];
  stand_in_i2c_stream_next = next;
  return static_cast<uint8_t>(rx_length_);
}
