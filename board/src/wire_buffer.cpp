// Wire's buffers, the same for every board: the bytes of the transmission
// being built and of the last read.
#include <Wire.h>
#include <chip/core.h>


void TwoWire::beginTransmission(uint8_t address) {
  address_ = address;
  tx_length_ = 0;
}

size_t TwoWire::write(uint8_t byte) {
  if (tx_length_ >= kBufferSize) return 0;
  tx_[tx_length_++] = byte;
  return 1;
}

int TwoWire::available() {
  board::code_cycles(board::Code::WireBuffer);
  return static_cast<int>(rx_length_ - rx_index_);
}

int TwoWire::read() {
  board::code_cycles(board::Code::WireBuffer);
  return rx_index_ < rx_length_ ? rx_[rx_index_++] : -1;
}
