// The board services of Arduino.h, Uart.h and Wire.h on the virtual board,
// and the register bus behind the firmware's register cells. Every service
// spends its modelled time, which is where interrupts are taken.
#include <Arduino.h>
#include <Wire.h>

#include <string>

#include "board/sim/virtual_board.h"

using board::sim::cycles;
using board::sim::I2cBus;
using board::sim::PinMode;
using board::sim::the_board;
using board::sim::Timing;

Uart Serial1;
TwoWire Wire;

namespace board {
uint32_t register_read(const void* cell, unsigned size) { return the_board().read_register(cell, size); }
void register_write(void* cell, unsigned size, uint32_t value) { the_board().write_register(cell, size, value); }
void* peripheral_block(uint32_t base) { return the_board().block(base); }
}  // namespace board

// The board layer's mode numbers are the pin bank's modes.
static_assert(static_cast<uint32_t>(PinMode::Output) == PIO_OUTPUT);
static_assert(static_cast<uint32_t>(PinMode::InputPullUp) == PIO_INPUT_PULLUP);
static_assert(static_cast<uint32_t>(PinMode::InputPullDown) == PIO_INPUT_PULLDOWN);

// Each service spends its time first. The common case (no event inside
// that time) runs without a call; spend() takes the rest out of line.
namespace {
[[gnu::noinline]] void pin_mode_after_events(uint32_t pin, uint32_t mode) {
  auto& b = the_board();
  b.spend(cycles(Timing::PinMode));
  if (mode - PIO_OUTPUT <= PIO_INPUT_PULLDOWN - PIO_OUTPUT) b.pins().set_mode(pin, static_cast<PinMode>(mode), b.now());
}
[[gnu::noinline]] void digital_write_after_events(uint32_t pin, uint32_t level) {
  auto& b = the_board();
  b.spend(cycles(Timing::PinWrite));
  b.pins().write(pin, level != LOW, b.now());
}
}  // namespace

void pinMode(uint32_t pin, uint32_t mode) {
  auto& b = the_board();
  if (!b.spend_quick(cycles(Timing::PinMode))) [[unlikely]]
    return pin_mode_after_events(pin, mode);
  // The board layer ignores unknown modes.
  if (mode - PIO_OUTPUT <= PIO_INPUT_PULLDOWN - PIO_OUTPUT) b.pins().set_mode(pin, static_cast<PinMode>(mode), b.now());
}

void digitalWrite(uint32_t pin, uint32_t level) {
  auto& b = the_board();
  if (!b.spend_quick(cycles(Timing::PinWrite))) [[unlikely]]
    return digital_write_after_events(pin, level);
  b.pins().write(pin, level != LOW, b.now());
}

int digitalRead(uint32_t pin) {
  auto& b = the_board();
  b.spend(cycles(Timing::PinRead));
  return b.pins().read(pin, b.now()) ? HIGH : LOW;
}

uint32_t millis(void) {
  auto& b = the_board();
  b.spend(cycles(Timing::Millis));
  return b.millis();
}

void noInterrupts(void) {
  auto& b = the_board();
  b.interrupts().set_primask(true);
  b.spend(cycles(Timing::InterruptMask));
}

void interrupts(void) {
  auto& b = the_board();
  b.interrupts().set_primask(false);
  b.take_interrupts();
  b.spend(cycles(Timing::InterruptMask));
}

// ---- Serial1 ----------------------------------------------------------------

void Uart::begin(uint32_t baud) {
  auto& b = the_board();
  b.spend(cycles(Timing::UartCall));
  b.uart().begin(baud, b.now());
}

int Uart::available() {
  auto& b = the_board();
  b.spend(cycles(Timing::UartCall));
  return b.uart().available(b.now());
}

int Uart::read() {
  auto& b = the_board();
  b.spend(cycles(Timing::UartCall));
  return b.uart().read(b.now());
}

size_t Uart::write(uint8_t byte) {
  auto& b = the_board();
  b.spend(cycles(Timing::UartCall));
  auto& line = b.uart();
  if (!line.open()) return 0;
  // A full send ring makes the caller wait for the oldest byte to leave.
  while (line.send_ring_used(b.now()) >= board::sim::UartLine::kRing)
    b.spend(line.send_slot_free_at() - b.now());
  line.send(byte, b.now());
  return 1;
}

// ---- Wire -------------------------------------------------------------------

namespace {
// A part that holds SCL low stalls the master for as long as it does; only a
// reset (the watchdog, a power cut) ends the wait. The master polls its bus
// state about once a byte time.
void wait_while_bus_held(board::sim::I2cTarget* target) {
  auto& b = the_board();
  while (target->holds_bus(b.now())) b.spend(9 * cycles(Timing::I2cBit));
}

board::sim::I2cTransfer start_transfer(uint8_t address, bool read) {
  board::sim::I2cTransfer t;
  t.time = the_board().now();
  t.address = address;
  t.read = read;
  return t;
}
}  // namespace

namespace board::sim {
std::string describe(const I2cTransfer& t) {
  std::string s = t.read ? "R" : "W";
  if (!t.acknowledged) return s + " NACK";
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (std::size_t i = 0; i < t.count; ++i) {
    s.push_back(' ');
    s.push_back(kHex[t.bytes[i] >> 4]);
    s.push_back(kHex[t.bytes[i] & 0xF]);
  }
  return s;
}
}  // namespace board::sim

void TwoWire::begin() {
  the_board().spend(cycles(Timing::I2cCall));
  tx_length_ = 0;
  rx_length_ = 0;
  rx_index_ = 0;
}

void TwoWire::beginTransmission(uint8_t address) {
  address_ = address;
  tx_length_ = 0;
}

size_t TwoWire::write(uint8_t byte) {
  if (tx_length_ >= kBufferSize) return 0;
  tx_[tx_length_++] = byte;
  return 1;
}

// The firmware always ends with STOP; a repeated START (stop false) is
// costed the same, as START and STOP are one bit time each.
uint8_t TwoWire::endTransmission(bool) {
  auto& b = the_board();
  b.spend(cycles(Timing::I2cCall));
  auto* target = b.i2c().target(address_);
  const size_t queued = tx_length_;
  tx_length_ = 0;
  if (target != nullptr) wait_while_bus_held(target);
  auto log = start_transfer(address_, false);
  if (target == nullptr || !target->acknowledge(b.now())) {
    b.i2c().record(log);
    b.spend(I2cBus::transfer_cycles(0));
    return kAddressRefused;
  }
  log.acknowledged = true;
  const size_t taken = target->write(tx_, queued, b.now());
  // The master stops at the first byte not acknowledged, which still took
  // its nine clocks.
  const size_t moved = taken < queued ? taken + 1 : queued;
  log.count = static_cast<uint8_t>(moved);
  for (size_t i = 0; i < moved; ++i) log.bytes[i] = tx_[i];
  b.i2c().record(log);
  b.spend(I2cBus::transfer_cycles(moved));
  return taken < queued ? kDataRefused : kDone;
}

uint8_t TwoWire::requestFrom(uint8_t address, size_t count, bool) {
  auto& b = the_board();
  b.spend(cycles(Timing::I2cCall));
  rx_length_ = 0;
  rx_index_ = 0;
  if (count > kBufferSize) count = kBufferSize;
  auto* target = b.i2c().target(address);
  if (target != nullptr) wait_while_bus_held(target);
  auto log = start_transfer(address, true);
  if (target == nullptr || !target->acknowledge(b.now())) {
    // No acknowledge of the address: the master ends with STOP, no bytes.
    b.i2c().record(log);
    b.spend(I2cBus::transfer_cycles(0));
    return 0;
  }
  log.acknowledged = true;
  rx_length_ = target->read(rx_, count, b.now());
  if (rx_length_ > count) rx_length_ = count;
  log.count = static_cast<uint8_t>(rx_length_);
  for (size_t i = 0; i < rx_length_; ++i) log.bytes[i] = rx_[i];
  b.i2c().record(log);
  // A short read ends after the bytes that moved.
  b.spend(I2cBus::transfer_cycles(rx_length_));
  return static_cast<uint8_t>(rx_length_);
}

int TwoWire::available() { return static_cast<int>(rx_length_ - rx_index_); }

int TwoWire::read() { return rx_index_ < rx_length_ ? rx_[rx_index_++] : -1; }
