// Serial port of the board (Serial1: board pin 3 receives, pin 2 sends) with
// the board layer's text printing.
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
  size_t write(uint8_t byte);  // waits while the send ring is full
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

 private:
  size_t print_unsigned(unsigned long value, int base);
  size_t print_signed(long value, int base);
};

extern Uart Serial1;
