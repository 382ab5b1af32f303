/*
 * Opens a serial port as one of two classes behind the same interface: libserialport's for devices
 * it knows, plain termios for the pseudo-terminals it refuses. Both take the port for this process
 * before configuring it, and both read through the same poll-and-read helper when they have a file
 * descriptor. A timeout is an empty result; a port that has gone or cannot be used is a PortError.
 * Each object closes its port when destroyed.
 */
#include "tools/ctl/serial_port.h"

#include <fcntl.h>
#include <libserialport.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace korvalt::ctl {

namespace {

[[noreturn]] void busy(const std::string& path) {
  throw PortError("port " + path + " is busy: another program (a serial terminal, another korvalt-ctl) has it open; "
                  "close that program and try again");
}

// Keeps a second korvalt-ctl (or any program that locks the same way) off
// the port while this one talks: one request at a time on the line.
void lock_port(int fd, const std::string& path) {
  // LOCK_NB makes a held lock fail at once instead of waiting for the other program to finish. The
  // lock needs no release of its own, as it goes when the descriptor is closed.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) busy(path);
  ::ioctl(fd, TIOCEXCL);
}

bool wait_readable(int fd, std::chrono::milliseconds wait) {
  pollfd p{fd, POLLIN, 0};
  const int n = ::poll(&p, 1, static_cast<int>(wait.count()));
  // An interrupted poll counts as nothing arrived, so a caller may get an empty result before its
  // wait is over.
  if (n < 0 && errno != EINTR) throw PortError(std::string("reading the port failed: ") + std::strerror(errno));
  return n > 0;
}

// Makes one read of at most 512 bytes; whatever is left stays in the kernel's buffer for the next
// call.
std::vector<std::uint8_t> read_fd(int fd, std::chrono::milliseconds wait, const std::string& path) {
  std::vector<std::uint8_t> out;
  if (!wait_readable(fd, wait)) return out;
  std::uint8_t buf[512];
  const ssize_t n = ::read(fd, buf, sizeof buf);
  if (n > 0) out.assign(buf, buf + n);
  // poll has just reported something to read, so zero bytes mean that the other end has closed.
  // EAGAIN and EINTR only mean no data this time and return the empty result.
  if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR))
    throw PortError("port " + path + " closed: the device or the virtual device has gone away");
  return out;
}

// A pseudo-terminal through termios: raw bytes, 38400 8N1.
class TermiosPort final : public SerialPort {
 public:
  // If anything here throws, the destructor does not run; open_serial_port still holds the
  // descriptor and closes it.
  TermiosPort(int fd, std::string path) : fd_(fd), path_(std::move(path)) {
    lock_port(fd_, path_);
    termios t{};
    if (::tcgetattr(fd_, &t) != 0) throw PortError(path_ + " is not a serial port");
    ::cfmakeraw(&t);
    // CLOCAL ignores the modem control lines and CREAD enables the receiver.
    t.c_cflag |= CLOCAL | CREAD;
    // Clearing these gives one stop bit, no parity and no hardware flow control. The eight data
    // bits are already set by cfmakeraw.
    t.c_cflag &= ~static_cast<tcflag_t>(CSTOPB | PARENB | CRTSCTS);
    ::cfsetispeed(&t, B38400);
    ::cfsetospeed(&t, B38400);
    if (::tcsetattr(fd_, TCSANOW, &t) != 0) throw PortError(path_ + ": cannot set 38400 8N1");
  }
  ~TermiosPort() override { ::close(fd_); }

  void write(std::span<const std::uint8_t> bytes) override {
    std::size_t done = 0;
    // One write may take only part of the bytes, so the loop goes on from done. The descriptor is
    // non-blocking: EAGAIN means a full buffer, and the poll gives it up to 100 ms to drain before
    // the next try.
    while (done < bytes.size()) {
      const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
      if (n > 0) {
        done += static_cast<std::size_t>(n);
      } else if (n < 0 && errno == EAGAIN) {
        pollfd p{fd_, POLLOUT, 0};
        ::poll(&p, 1, 100);
      } else if (n < 0 && errno != EINTR) {
        throw PortError("writing to " + path_ + " failed: " + std::strerror(errno));
      }
    }
    ::tcdrain(fd_);
  }

  std::vector<std::uint8_t> read(std::chrono::milliseconds wait) override { return read_fd(fd_, wait, path_); }

 private:
  int fd_;
  std::string path_;
};

std::string last_error() {
  char* m = sp_last_error_message();
  // Copied before the library's message is freed.
  std::string s = m ? m : "unknown error";
  sp_free_error_message(m);
  return s;
}

class LibSerialPort final : public SerialPort {
 public:
  // Owns port from here on. A constructor that throws never reaches the destructor, so each
  // failing path below frees the port itself, and closes it too once sp_open has succeeded.
  LibSerialPort(sp_port* port, std::string path) : port_(port), path_(std::move(path)) {
    if (sp_open(port_, SP_MODE_READ_WRITE) != SP_OK) {
      const int err = errno;
      sp_free_port(port_);
      if (err == EBUSY) busy(path_);
      throw PortError("cannot open " + path_ + ": " + last_error());
    }
    // Without a descriptor the port is used unlocked, and read falls back on the library's own
    // call.
    if (sp_get_port_handle(port_, &fd_) != SP_OK) fd_ = -1;
    try {
      if (fd_ >= 0) lock_port(fd_, path_);
      if (sp_set_baudrate(port_, kBaud) != SP_OK || sp_set_bits(port_, 8) != SP_OK ||
          sp_set_parity(port_, SP_PARITY_NONE) != SP_OK || sp_set_stopbits(port_, 1) != SP_OK ||
          sp_set_flowcontrol(port_, SP_FLOWCONTROL_NONE) != SP_OK)
        throw PortError(path_ + ": cannot set 38400 8N1: " + last_error());
    } catch (...) {
      sp_close(port_);
      sp_free_port(port_);
      throw;
    }
  }
  ~LibSerialPort() override {
    sp_close(port_);
    sp_free_port(port_);
  }

  void write(std::span<const std::uint8_t> bytes) override {
    // A short count is a failure too: the call stops after 2000 ms with what it could write. At
    // 38400 baud and ten bits a byte, that is time for about 7680 bytes.
    if (sp_blocking_write(port_, bytes.data(), bytes.size(), 2000) != static_cast<int>(bytes.size()))
      throw PortError("writing to " + path_ + " failed: " + last_error());
    sp_drain(port_);
  }

  std::vector<std::uint8_t> read(std::chrono::milliseconds wait) override {
    if (fd_ >= 0) return read_fd(fd_, wait, path_);
    std::vector<std::uint8_t> out(512);
    const int n = sp_blocking_read_next(port_, out.data(), out.size(), static_cast<unsigned>(wait.count()));
    if (n < 0) throw PortError("reading " + path_ + " failed: " + last_error());
    out.resize(static_cast<std::size_t>(n));
    return out;
  }

 private:
  sp_port* port_;
  std::string path_;
  int fd_ = -1;
};

}  // namespace

std::unique_ptr<SerialPort> open_serial_port(const std::string& path) {
  // Checked first, so that a forgotten --port is not reported as a path that does not exist.
  if (path.empty()) throw PortError("no port given: name it with --port DEV or KORVALT_PORT (for example /dev/ttyUSB0)");
  std::error_code ec;
  if (!std::filesystem::exists(path, ec))
    throw PortError("port " + path + " does not exist: check the cable and the adapter (korvalt-ctl ports lists the serial ports), "
                    "or the path korvalt-sim printed after 'serial:'");
  sp_port* port = nullptr;
  if (sp_get_port_by_name(path.c_str(), &port) == SP_OK) return std::make_unique<LibSerialPort>(port, path);
  // libserialport knows only the ports the kernel lists as serial devices;
  // a pseudo-terminal is none of them.
  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (errno == EBUSY) busy(path);
    throw PortError("cannot open " + path + ": " + std::strerror(errno));
  }
  // Refuses an ordinary file, which open accepts just as well.
  if (!::isatty(fd)) {
    ::close(fd);
    throw PortError(path + " is not a serial port");
  }
  try {
    return std::make_unique<TermiosPort>(fd, path);
  } catch (...) {
    ::close(fd);
    throw;
  }
}

}  // namespace korvalt::ctl
