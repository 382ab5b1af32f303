// I2C master of the board (Wire: SDA board pin 14, SCL pin 15) at 100 kHz,
// polled. requestFrom gives the bytes read: 0 after a refused address, a
// bus error or the SCL-low time-out.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "chip/core.h"

class TwoWire {
 public:
  // Results of endTransmission.
  static constexpr uint8_t kDone = 0;
  static constexpr uint8_t kAddressRefused = 2;
  static constexpr uint8_t kDataRefused = 3;
  // The bus failed: arbitration lost or a bus error.
  static constexpr uint8_t kBusError = 4;
  // A part held SCL low past the SERCOM's SCL-low time-out (25-35 ms); the
  // master let go and sent STOP. Also a phase that did not end within the
  // board layer's bound (40 ms): the master is then set up again.
  static constexpr uint8_t kBusTimeout = 5;

  void begin();
  // The buffers' calls are inline, the same for every board: a sample's
  // register pointer goes in, and its six bytes come out, between two
  // transfers, while the bus stands idle.
  void beginTransmission(uint8_t address) {
    address_ = address;
    tx_length_ = 0;
  }
  size_t write(uint8_t byte) {
    if (tx_length_ >= kBufferSize) return 0;
    tx_[tx_length_++] = byte;
    return 1;
  }
  uint8_t endTransmission(bool stop = true);
  uint8_t requestFrom(uint8_t address, size_t count, bool stop = true);
  [[gnu::always_inline]] int available() {
    board::code_cycles(board::Code::WireBuffer);
    return static_cast<int>(rx_length_ - rx_index_);
  }
  [[gnu::always_inline]] int read() {
    board::code_cycles(board::Code::WireBuffer);
    return rx_index_ < rx_length_ ? rx_[rx_index_++] : -1;
  }

 private:
  // After a failed phase: the master released, or set up again if it hung;
  // the result to give.
  uint8_t after_failure(uint8_t result);
  static constexpr size_t kBufferSize = 32;
  uint8_t address_ = 0;
  uint8_t tx_[kBufferSize] = {};
  size_t tx_length_ = 0;
  uint8_t rx_[kBufferSize] = {};
  size_t rx_length_ = 0;
  size_t rx_index_ = 0;
};

extern TwoWire Wire;
