// The PC's end of the link: 38400 baud, 8 data bits, no parity, 1 stop bit,
// no flow control. Real ports (USB adapters, /dev/ttyS*) go through
// libserialport; a pseudo-terminal, such as the virtual device's, which
// Debian's libserialport 0.1.1 refuses, is opened with termios directly.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace korvalt::ctl {

// The port cannot be used; the message says what to do.
class PortError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class SerialPort {
 public:
  virtual ~SerialPort() = default;
  // Sends every byte and waits until they have left. Throws PortError.
  virtual void write(std::span<const std::uint8_t> bytes) = 0;
  // What arrives within `wait` (returns as soon as something has). Throws PortError.
  virtual std::vector<std::uint8_t> read(std::chrono::milliseconds wait) = 0;
};

inline constexpr int kBaud = 38400;

// Opens and takes the port for this program alone. Throws PortError for a
// port that is missing, busy or not a serial port.
std::unique_ptr<SerialPort> open_serial_port(const std::string& path);

}  // namespace korvalt::ctl
