// Request and response frames of the PC link.
//
// Request:  '@' "KOV" L command subcommand position(3) count data(n) crc(2)
// Response: '#' "KOV" L command subcommand position(3) result data(n) crc(2)
// L = n + 13, multi-byte fields high byte first, the CRC (CRC-16/MODBUS)
// over every byte before it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <variant>
#include <vector>

namespace korvalt::protocol {

using Bytes = std::vector<std::uint8_t>;

inline constexpr std::size_t kFrameOverhead = 13;   // a frame with no data bytes
inline constexpr std::size_t kMaxRequest = 128;     // the device's receive buffer
inline constexpr std::size_t kMaxResponse = 64;     // the device's send buffer
inline constexpr std::size_t kMaxReadCount = kMaxResponse - kFrameOverhead;  // 51
inline constexpr std::size_t kMaxWriteCount = kMaxRequest - kFrameOverhead;  // 115
inline constexpr std::uint32_t kImageSize = 1024;   // bytes of the device's store
inline constexpr std::uint32_t kMaxPosition = 0xFFFFFF;  // 24-bit field

enum class Command : std::uint8_t { Read = 0, Write = 1, ModeControl = 3 };

// Subcommands of mode control.
enum class Action : std::uint8_t {
  SelectMode = 0,       // argument: 1 test, 100 diagnostic, other normal
  QuickOutputTest = 1,  // argument: 1 start, other stop
  ManualOutputs = 2,    // argument: 0 all off, 1..4 one output on
  ManualLed = 3,        // argument: 0..3 LED pattern
  AccelerometerStream = 4,  // argument: 1 on, other off
};

inline constexpr std::uint8_t kModeNormal = 0;
inline constexpr std::uint8_t kModeTest = 1;
inline constexpr std::uint8_t kModeDiagnostic = 100;

inline constexpr std::uint8_t kResultDone = 1;
inline constexpr std::uint8_t kResultRefused = 0;

// The fields of a request as they go on the wire. `count` is sent as given,
// so that a frame may disagree with its own data (for tests of the device).
struct Request {
  std::uint8_t command = 0;
  std::uint8_t subcommand = 0;
  std::uint32_t position = 0;  // 24 bits
  std::uint8_t count = 0;
  Bytes data;
};

struct Response {
  std::uint8_t command = 0;
  std::uint8_t subcommand = 0;
  std::uint32_t position = 0;  // 24 bits
  std::uint8_t result = 0;
  Bytes data;

  bool done() const { return result == kResultDone; }
  friend bool operator==(const Response&, const Response&) = default;
};

// Throws std::invalid_argument for a position beyond 24 bits or a frame
// longer than the device's receive buffer.
Bytes encode(const Request& request);
Bytes read_request(std::uint32_t position, std::uint8_t count, std::uint8_t subcommand = 0);
Bytes write_request(std::uint32_t position, std::span<const std::uint8_t> data, std::uint8_t subcommand = 0);
Bytes mode_request(Action action, std::uint8_t argument);
// "@DBG" and CR LF: the device checks only once six bytes are held.
Bytes debug_toggle();

// Throws std::invalid_argument for more than 51 data bytes or a position
// beyond 24 bits.
Bytes encode(const Response& response);

enum class FrameError { Short, BadHeader, BadLength, BadCrc };
std::string_view describe(FrameError error);

// Decodes exactly one response frame (its length byte must match the span).
std::variant<Response, FrameError> decode_response(std::span<const std::uint8_t> frame);

}  // namespace korvalt::protocol
