// Where the device's Serial1 goes outside korvalt-sim: raw bytes on standard
// input and output, or a pseudo-terminal that any serial program opens.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace korvalt::sim {

class SerialEndpoint {
 public:
  virtual ~SerialEndpoint() = default;
  // Bytes the device sent, to the outside. Bytes nobody takes are dropped,
  // as a UART line with nothing on it drops them.
  virtual void write(const std::vector<std::uint8_t>& bytes) = 0;
  // Bytes from the outside waiting now, without blocking.
  virtual std::vector<std::uint8_t> read_available() = 0;
};

// Standard input to the device, the device to standard output.
std::unique_ptr<SerialEndpoint> open_stdio_endpoint();

// A pseudo-terminal in raw mode; its path is what clients open.
class PtyEndpoint final : public SerialEndpoint {
 public:
  PtyEndpoint();  // throws std::runtime_error
  ~PtyEndpoint() override;
  const std::string& path() const { return path_; }
  void write(const std::vector<std::uint8_t>& bytes) override;
  std::vector<std::uint8_t> read_available() override;
  std::uint64_t dropped() const { return dropped_; }

 private:
  int master_ = -1;
  std::string path_;
  std::uint64_t dropped_ = 0;
};

}  // namespace korvalt::sim
