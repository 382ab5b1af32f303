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
