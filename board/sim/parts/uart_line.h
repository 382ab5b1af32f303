// The serial line between Serial1 and the PC, with the PC's end: a UART at
// 38400 8N1. The device's transmitter puts frames on the line at its own
// bit time; the PC's receiver samples them at its own, so a device at the
// wrong baud rate shows as garbage (and framing errors) at the PC. The PC's
// bytes go to the device back to back, one frame time apart; the device's
// receiver takes them (see the SERCOM USART model).
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <vector>

#include "board/sim/host/timing.h"

namespace board::sim {

struct TimedByte {
  Cycles time;  // when the byte's stop bit ends on the line
  std::uint8_t byte;
};

class UartLine {
 public:
  static constexpr std::uint32_t kPcBaud = 38400;
  static constexpr double kPcBitCycles = static_cast<double>(kCpuHz) / kPcBaud;

  // Device side: a frame of 8 data bits, no parity, `stop_bits`, starting
  // at `start` with bits of `bit_cycles`.
  void device_frame(Cycles start, double bit_cycles, unsigned stop_bits, std::uint8_t byte) {
    if (bit_cycles == shape_.bit_cycles && stop_bits == shape_.stop_bits && shape_.as_sent) [[likely]]
      sent_.push_back({start + shape_.length, byte});
    else
      reshaped_frame(start, bit_cycles, stop_bits, byte);
  }

  // PC side: bytes the device has sent, in order, with their times (since
  // they were last taken).
  const std::vector<TimedByte>& sent() const { return sent_; }
  // Hands over the bytes sent so far and forgets them, so that a long run
  // keeps only what its reader has not yet seen.
  // The buffer keeps its room for the next bytes (no more than a reader's
  // slice of them): growing it afresh for every slice cost more than the
  // copy.
  std::vector<TimedByte> take_sent() {
    std::vector<TimedByte> out(sent_);
    sent_.clear();
    return out;
  }
  std::size_t pc_framing_errors() const { return pc_framing_errors_; }

  // PC side: queue bytes to the device; they arrive one frame time apart.
  void deliver_from_pc(const std::vector<std::uint8_t>& bytes, Cycles now);
  Cycles byte_time() const { return cycles(Timing::UartByte); }
  // The PC's frames on the way, each with the time its stop bit ends.
  const std::deque<TimedByte>& arriving() const { return arriving_; }
  void pop_arrival() { arriving_.pop_front(); }
  // Called when a first frame is queued (the receiver's next event moved).
  void on_arrival(std::function<void()> listener) { on_arrival_ = std::move(listener); }

 private:
  // Whether the PC reads a device frame as sent, and the frame's length,
  // for the bit time and stop bits of the last frame: they change only
  // with the device's configuration, and a stream of frames asks at every
  // byte.
  struct FrameShape {
    double bit_cycles = -1;
    unsigned stop_bits = 0;
    bool as_sent = false;
    Cycles length = 0;
  };
  // A frame of a bit time or stop bits other than the last frame's, or one
  // the PC does not read as sent.
  void reshaped_frame(Cycles start, double bit_cycles, unsigned stop_bits, std::uint8_t byte);

  std::vector<TimedByte> sent_;
  FrameShape shape_;
  std::size_t pc_framing_errors_ = 0;
  Cycles rx_line_free_ = 0;
  std::deque<TimedByte> arriving_;
  std::function<void()> on_arrival_;
};

// Samples one 8N1 frame of `frame_bit` cycles a bit, starting at 0, with a
// receiver of `rx_bit` cycles a bit whose start bit begins at `edge`; the
// line is idle (high) outside the frame. Sets `framing_error` when the stop
// bit reads low.
std::uint8_t sample_frame(std::uint8_t byte, double frame_bit, double edge, double rx_bit, bool& framing_error);

}  // namespace board::sim
