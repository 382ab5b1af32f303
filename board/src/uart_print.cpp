// Text printing of the serial port, shared by every build: integers in base
// 10 or 16 and floats with a fixed number of decimals, by the board layer's
// rules.
#include <math.h>

#include "Uart.h"

// Each byte once: one that write() did not queue (the port closed, or a
// transmitter that frees no slot) is not offered again, or the call would
// never end. The count is of the bytes queued.
size_t Uart::write(const uint8_t* buffer, size_t length) {
  size_t n = 0;
  for (size_t i = 0; i < length; ++i) n += write(buffer[i]);
  return n;
}

size_t Uart::print(const char* text) {
  size_t n = 0;
  while (text[n] != '\0') write(static_cast<uint8_t>(text[n++]));
  return n;
}

size_t Uart::print(char c) { return write(static_cast<uint8_t>(c)); }

size_t Uart::print_unsigned(unsigned long value, int base) {
  if (base < 2) base = DEC;
  char digits[8 * sizeof(unsigned long) + 1];
  size_t count = 0;
  do {
    const unsigned long digit = value % static_cast<unsigned long>(base);
    digits[count++] = static_cast<char>(digit < 10 ? '0' + digit : 'A' + digit - 10);
    value /= static_cast<unsigned long>(base);
  } while (value != 0);
  for (size_t i = count; i > 0; --i) write(static_cast<uint8_t>(digits[i - 1]));
  return count;
}

// A "-" only in base 10; other bases show the two's complement word.
size_t Uart::print_signed(long value, int base) {
  if (base == DEC && value < 0) {
    write('-');
    return 1 + print_unsigned(0ul - static_cast<unsigned long>(value), DEC);
  }
  return print_unsigned(static_cast<unsigned long>(static_cast<uint32_t>(value)), base);
}

size_t Uart::print(unsigned char value, int base) { return print_unsigned(value, base); }
size_t Uart::print(int value, int base) { return print_signed(value, base); }
size_t Uart::print(unsigned int value, int base) { return print_unsigned(value, base); }
size_t Uart::print(long value, int base) { return print_signed(value, base); }
size_t Uart::print(unsigned long value, int base) { return print_unsigned(value, base); }

// Fixed decimals: round by adding half of the last digit, print the integer
// part, then each decimal as the remainder times 10. Beyond the range of a
// 32-bit integer part the value is shown as "ovf".
size_t Uart::print(double value, int digits) {
  constexpr double kLargest = 4294967040.0;
  if (isnan(value)) return print("nan");
  if (isinf(value)) return print("inf");
  if (value > kLargest || value < -kLargest) return print("ovf");

  size_t n = 0;
  if (value < 0.0) {
    n += print('-');
    value = -value;
  }
  double rounding = 0.5;
  for (int i = 0; i < digits; ++i) rounding /= 10.0;
  value += rounding;

  const unsigned long whole = static_cast<unsigned long>(value);
  double remainder = value - static_cast<double>(whole);
  n += print_unsigned(whole, DEC);
  if (digits > 0) n += print('.');
  for (int i = 0; i < digits; ++i) {
    remainder *= 10.0;
    const unsigned int digit = static_cast<unsigned int>(remainder);
    n += print_unsigned(digit, DEC);
    remainder -= digit;
  }
  return n;
}

size_t Uart::println() { return print("\r\n"); }
size_t Uart::println(const char* text) { return print(text) + println(); }
size_t Uart::println(char c) { return print(c) + println(); }
size_t Uart::println(unsigned char value, int base) { return print(value, base) + println(); }
size_t Uart::println(int value, int base) { return print(value, base) + println(); }
size_t Uart::println(unsigned int value, int base) { return print(value, base) + println(); }
size_t Uart::println(long value, int base) { return print(value, base) + println(); }
size_t Uart::println(unsigned long value, int base) { return print(value, base) + println(); }
size_t Uart::println(double value, int digits) { return print(value, digits) + println(); }
