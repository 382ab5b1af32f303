// Serial port of the board (Serial1: board pin 3 receives, pin 2 sends) with
// the board layer's text printing. Bytes go both ways through 511-byte rings
// that the port's interrupt (level 3) fills and drains.
#pragma once

#include <stddef.h>
#include <stdint.h>

constexpr int DEC = 10;
constexpr int HEX = 16;

class Uart {
 public:
  void begin(uint32_t baud);
  int available();
  int read();  // next received byte 0..255, or -1 if none
  // Waits while the send ring is full (never with interrupts masked), at
  // most 20 ms: a transmitter that frees no slot in that time drops the
  // byte (0), and every byte after it at once until a slot frees.
  size_t write(uint8_t byte);
  size_t write(const uint8_t* buffer, size_t length);

  size_t print(const char* text);
  size_t print(char c);
  size_t print(unsigned char value, int base = DEC);
  size_t print(int value, int base = DEC);
  size_t print(unsigned int value, int base = DEC);
  size_t print(long value, int base = DEC);
  size_t print(unsigned long value, int base = DEC);
  size_t print(double value, int digits = 2);

  size_t println();
  size_t println(const char* text);
  size_t println(char c);
  size_t println(unsigned char value, int base = DEC);
  size_t println(int value, int base = DEC);
  size_t println(unsigned int value, int base = DEC);
  size_t println(long value, int base = DEC);
  size_t println(unsigned long value, int base = DEC);
  size_t println(double value, int digits = 2);

  // The port's interrupt: received bytes into the ring, the next byte out.
  void on_interrupt();

  static constexpr uint16_t kRingSlots = 512;  // one slot stays empty: 511 bytes

 private:
  // The USART's registers from a reset (SWRST) to enabled, at baud_.
  void configure();
  size_t print_unsigned(unsigned long value, int base);
  size_t print_signed(long value, int base);

  static constexpr uint16_t kRingMask = kRingSlots - 1;
  volatile uint16_t rx_head_ = 0;  // written by the interrupt
  volatile uint16_t rx_tail_ = 0;
  volatile uint16_t tx_head_ = 0;
  volatile uint16_t tx_tail_ = 0;  // written by the interrupt
  bool open_ = false;
  bool tx_stalled_ = false;  // a write gave up on the full ring: drop at once until a slot frees
  // INTENSET.DRE as last written: the send interrupt is on. Kept here so that
  // neither a write nor the handler reads it back or enables it again for
  // every byte: two register accesses a byte instead of four.
  volatile bool tx_armed_ = false;  // cleared by the interrupt
  uint32_t baud_ = 0;
  // The rings last: the indices and flags above sit within the few bytes of
  // offset a Thumb load or store reaches from the object's address, so the
  // handler needs no literal for them.
  uint8_t rx_[kRingSlots] = {};
  uint8_t tx_[kRingSlots] = {};
};

extern Uart Serial1;
