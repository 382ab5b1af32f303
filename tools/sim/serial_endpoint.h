// Where the device's Serial1 goes outside korvalt-sim: raw bytes on standard
// input and output, or a pseudo-terminal that any serial program opens.
#pragma once

#include <chrono>
#include <csignal>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace korvalt::sim {

// Bytes across the endpoint so far.
struct EndpointCounts {
  std::uint64_t to_client = 0;    // the device's bytes the outside took
  std::uint64_t from_client = 0;  // bytes the outside sent to the device
  std::uint64_t dropped = 0;      // the device's bytes nobody took
};

class SerialEndpoint {
 public:
  virtual ~SerialEndpoint() = default;
  // Bytes the device sent, to the outside. Bytes nobody takes are dropped,
  // as a UART line with nothing on it drops them.
  virtual void write(const std::vector<std::uint8_t>& bytes) = 0;
  // Bytes from the outside waiting now, without blocking.
  virtual std::vector<std::uint8_t> read_available() = 0;
  // True once the outside can send nothing more (standard input ended).
  virtual bool input_ended() const { return false; }
  // Real-time pacing: waits until `due`, or less when bytes from the
  // outside arrive first, so that a request goes on the line when it is sent.
  virtual void wait_until(std::chrono::steady_clock::time_point due) = 0;
  const EndpointCounts& counts() const { return counts_; }

 protected:
  EndpointCounts counts_;
};

// Waits on `fd` for input until `due`; a descriptor that reports a hang-up
// (no client yet, or input ended) waits the whole span.
void wait_for_input(int fd, std::chrono::steady_clock::time_point due);

// Standard input to the device, the device to standard output.
std::unique_ptr<SerialEndpoint> open_stdio_endpoint();

// A pseudo-terminal in raw mode; its path is what clients open. With a
// link path, that path is also made a symbolic link to the terminal for the
// endpoint's life, so that scripts can name the port before it exists.
class PtyEndpoint final : public SerialEndpoint {
 public:
  explicit PtyEndpoint(std::string link = {});  // throws std::runtime_error
  ~PtyEndpoint() override;
  const std::string& path() const { return path_; }
  const std::string& link() const { return link_; }
  void write(const std::vector<std::uint8_t>& bytes) override;
  std::vector<std::uint8_t> read_available() override;
  void wait_until(std::chrono::steady_clock::time_point due) override;
  // Returns once a client has opened the terminal (true), or when `stop`
  // is set (false).
  bool wait_for_client(const volatile std::sig_atomic_t& stop);

 private:
  int master_ = -1;
  std::string path_;
  std::string link_;
};

}  // namespace korvalt::sim
