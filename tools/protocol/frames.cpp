/*
 * Builds request and response frames and takes response frames apart again. The request helpers
 * fill in a Request and pass it to encode; both encode overloads check their limits and then share
 * one builder, which appends the CRC. Encoding reports bad arguments by exception, while decoding
 * returns an error value, since damaged input is normal on a serial line. The debug toggle
 * bypasses all this: it is a fixed byte string without length or CRC.
 */
#include "tools/protocol/frames.h"

#include <stdexcept>

#include "tools/protocol/crc16.h"

namespace korvalt::protocol {

namespace {

constexpr std::uint8_t kRequestStart = '@';
constexpr std::uint8_t kResponseStart = '#';

// Without this check the casts in frame would silently drop the upper bits, and position 0x1000000
// would go out as 0.
void check_position(std::uint32_t position) {
  if (position > kMaxPosition) throw std::invalid_argument("position does not fit 24 bits");
}

// Start byte, "KOV", length, command, subcommand, position, one field byte
// (count or result), data, CRC high then low.
Bytes frame(std::uint8_t start, std::uint8_t command, std::uint8_t subcommand, std::uint32_t position,
            std::uint8_t field, std::span<const std::uint8_t> data) {
  // Both callers limit the data first, so the sum is at most 128 and fits the byte.
  const auto length = static_cast<std::uint8_t>(kFrameOverhead + data.size());
  Bytes out = {start, 'K', 'O', 'V', length, command, subcommand, static_cast<std::uint8_t>(position >> 16),
               static_cast<std::uint8_t>(position >> 8), static_cast<std::uint8_t>(position), field};
  for (std::uint8_t b : data) out.push_back(b);
  // Computed before its own two bytes are appended, so it covers everything from the start byte to
  // the last data byte.
  const std::uint16_t crc = crc16_modbus(out);
  out.push_back(static_cast<std::uint8_t>(crc >> 8));
  out.push_back(static_cast<std::uint8_t>(crc & 0xFF));
  return out;
}

}  // namespace

Bytes encode(const Request& request) {
  check_position(request.position);
  if (request.data.size() > kMaxWriteCount) throw std::invalid_argument("request longer than 128 bytes");
  return frame(kRequestStart, request.command, request.subcommand, request.position, request.count, request.data);
}

Bytes read_request(std::uint32_t position, std::uint8_t count, std::uint8_t subcommand) {
  return encode(Request{static_cast<std::uint8_t>(Command::Read), subcommand, position, count, {}});
}

Bytes write_request(std::uint32_t position, std::span<const std::uint8_t> data, std::uint8_t subcommand) {
  // Checked before the size is narrowed to the count byte and before the data is copied.
  if (data.size() > kMaxWriteCount) throw std::invalid_argument("at most 115 data bytes fit a request");
  return encode(Request{static_cast<std::uint8_t>(Command::Write), subcommand, position,
                        static_cast<std::uint8_t>(data.size()), Bytes(data.begin(), data.end())});
}

Bytes mode_request(Action action, std::uint8_t argument) {
  // The action travels as the subcommand and the argument as the single data byte, which makes a
  // frame of 14 bytes.
  return encode(Request{static_cast<std::uint8_t>(Command::ModeControl), static_cast<std::uint8_t>(action), 0, 1,
                        {argument}});
}

Bytes debug_toggle() { return {'@', 'D', 'B', 'G', '\r', '\n'}; }

Bytes encode(const Response& response) {
  check_position(response.position);
  if (response.data.size() > kMaxReadCount) throw std::invalid_argument("at most 51 data bytes fit a response");
  return frame(kResponseStart, response.command, response.subcommand, response.position, response.result,
               response.data);
}

std::string_view describe(FrameError error) {
  switch (error) {
    case FrameError::Short: return "shorter than a frame";
    case FrameError::BadHeader: return "does not start with '#KOV'";
    case FrameError::BadLength: return "length byte does not match the frame";
    case FrameError::BadCrc: return "CRC mismatch";
  }
  return "unknown";
}

std::variant<Response, FrameError> decode_response(std::span<const std::uint8_t> f) {
  // Must come first: the header, the length byte and the CRC at the end are indexed without
  // further checks.
  if (f.size() < kFrameOverhead) return FrameError::Short;
  if (f[0] != kResponseStart || f[1] != 'K' || f[2] != 'O' || f[3] != 'V') return FrameError::BadHeader;
  if (f[4] != f.size() || f.size() > kMaxResponse) return FrameError::BadLength;
  const std::uint16_t sent = static_cast<std::uint16_t>(f[f.size() - 2] << 8 | f[f.size() - 1]);
  if (crc16_modbus(f.first(f.size() - 2)) != sent) return FrameError::BadCrc;
  Response r;
  r.command = f[5];
  r.subcommand = f[6];
  r.position = static_cast<std::uint32_t>(f[7]) << 16 | static_cast<std::uint32_t>(f[8]) << 8 | f[9];
  r.result = f[10];
  // Data lies between the 11 leading bytes and the CRC; a 13-byte frame gives an empty vector, a
  // 64-byte one gives 51 bytes.
  r.data.assign(f.begin() + 11, f.end() - 2);
  return r;
}

}  // namespace korvalt::protocol
