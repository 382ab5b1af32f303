#include "board/sim/uart_line.h"

#include <algorithm>

namespace board::sim {

void UartLine::reset(Cycles now) {
  take_arrivals(now);
  lost_ += rx_ring_.size();
  rx_ring_.clear();
  byte_time_ = 0;
  in_flight_.clear();
  // Bytes still on the wire from the PC keep coming; the closed port drops them.
}

void UartLine::begin(std::uint32_t baud, Cycles now) {
  // Bytes that arrived while the port was closed are lost: they are taken
  // (and dropped) before the port counts as open.
  take_arrivals(now);
  // 10 bit times a byte (start, 8 data, stop).
  byte_time_ = baud != 0 ? (10 * kCpuHz + baud / 2) / baud : 0;
}

std::size_t UartLine::send_ring_used(Cycles now) {
  while (!in_flight_.empty() && in_flight_.front() <= now) in_flight_.pop_front();
  return in_flight_.size();
}

void UartLine::send(std::uint8_t byte, Cycles now) {
  if (!open()) return;  // a disabled SERCOM sends nothing
  const Cycles start = std::max(now, tx_line_free_);
  tx_line_free_ = start + byte_time_;
  in_flight_.push_back(tx_line_free_);
  sent_.push_back({tx_line_free_, byte});
}

void UartLine::deliver_from_pc(const std::vector<std::uint8_t>& bytes, Cycles now) {
  Cycles t = std::max(now, rx_line_free_);
  for (std::uint8_t b : bytes) {
    t += byte_time();
    arriving_.push_back({t, b});
  }
  rx_line_free_ = t;
}

void UartLine::take_arrivals(Cycles now) {
  while (!arriving_.empty() && arriving_.front().time <= now) {
    if (!open() || rx_ring_.size() >= kRing)
      ++lost_;
    else
      rx_ring_.push_back(arriving_.front().byte);
    arriving_.pop_front();
  }
}

int UartLine::available(Cycles now) {
  take_arrivals(now);
  return static_cast<int>(rx_ring_.size());
}

int UartLine::read(Cycles now) {
  take_arrivals(now);
  if (rx_ring_.empty()) return -1;
  const int b = rx_ring_.front();
  rx_ring_.pop_front();
  return b;
}

}  // namespace board::sim
