// The UART of Serial1 and the line to the PC: 511-byte send and receive
// rings, 8N1 frames paced at the baud rate in both directions, bytes beyond a
// full receive ring lost, and so are bytes that arrive while the port is
// closed (from a reset until begin()).
#pragma once

#include <cstdint>
#include <deque>
#include <vector>

#include "board/sim/timing.h"

namespace board::sim {

struct TimedByte {
  Cycles time;  // when the byte's stop bit ends on the line
  std::uint8_t byte;
};

class UartLine {
 public:
  static constexpr std::size_t kRing = 511;

  // The chip's reset at `now`: rings emptied, port closed. What had arrived
  // by then is gone with the receive ring.
  void reset(Cycles now);
  void begin(std::uint32_t baud, Cycles now);
  bool open() const { return byte_time_ != 0; }

  // Device side.
  std::size_t send_ring_used(Cycles now);
  Cycles send_slot_free_at() const { return in_flight_.front(); }
  void send(std::uint8_t byte, Cycles now);
  int available(Cycles now);
  int read(Cycles now);

  // PC side: bytes the device has sent, in order, with their times (since
  // they were last taken).
  const std::vector<TimedByte>& sent() const { return sent_; }
  // Hands over the bytes sent so far and forgets them, so that a long run
  // keeps only what its reader has not yet seen.
  std::vector<TimedByte> take_sent() {
    std::vector<TimedByte> out;
    out.swap(sent_);
    return out;
  }
  // PC side: queue bytes to the device; they arrive one frame time apart.
  void deliver_from_pc(const std::vector<std::uint8_t>& bytes, Cycles now);
  std::size_t lost() const { return lost_; }
  Cycles byte_time() const { return byte_time_ != 0 ? byte_time_ : cycles(Timing::UartByte); }

 private:
  void take_arrivals(Cycles now);

  Cycles byte_time_ = 0;
  Cycles tx_line_free_ = 0;
  std::deque<Cycles> in_flight_;  // completion times of bytes still in the send ring
  std::vector<TimedByte> sent_;
  Cycles rx_line_free_ = 0;
  std::deque<TimedByte> arriving_;
  std::deque<std::uint8_t> rx_ring_;
  std::size_t lost_ = 0;
};

}  // namespace board::sim
