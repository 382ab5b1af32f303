#include "board/sim/parts/uart_line.h"

#include <algorithm>
#include <cmath>

namespace board::sim {

namespace {
// Receivers tolerate a few percent of baud mismatch; inside it a frame is
// taken as sent.
constexpr double kTolerance = 0.02;

bool level_at(std::uint8_t byte, double frame_bit, double t) {
  if (t < 0) return true;
  const auto bit = static_cast<long>(std::floor(t / frame_bit));
  if (bit == 0) return false;  // start bit
  if (bit <= 8) return (byte >> (bit - 1)) & 1u;
  return true;  // stop bit, then idle
}
}  // namespace

std::uint8_t sample_frame(std::uint8_t byte, double frame_bit, double edge, double rx_bit, bool& framing_error) {
  std::uint8_t out = 0;
  for (unsigned i = 0; i < 8; ++i)
    if (level_at(byte, frame_bit, edge + (1.5 + i) * rx_bit)) out |= static_cast<std::uint8_t>(1u << i);
  framing_error = !level_at(byte, frame_bit, edge + 9.5 * rx_bit);
  return out;
}

void UartLine::reshaped_frame(Cycles start, double bit_cycles, unsigned stop_bits, std::uint8_t byte) {
  if (bit_cycles != shape_.bit_cycles || stop_bits != shape_.stop_bits) {
    shape_.bit_cycles = bit_cycles;
    shape_.stop_bits = stop_bits;
    shape_.as_sent = std::fabs(bit_cycles / kPcBitCycles - 1.0) <= kTolerance;
    shape_.length = static_cast<Cycles>(std::lround((9 + stop_bits) * bit_cycles));
  }
  if (shape_.as_sent) {
    sent_.push_back({start + shape_.length, byte});
    return;
  }
  // The PC's receiver starts at each falling edge it is ready for: the
  // frame's start bit, and any 1-to-0 step after it has taken a frame.
  double ready = 0;
  for (unsigned bit = 0; bit < 9; ++bit) {
    const bool low = bit == 0 ? true : ((byte >> (bit - 1)) & 1u) == 0;
    const bool before = bit == 0 ? true : (bit == 1 ? false : ((byte >> (bit - 2)) & 1u) != 0);
    const double edge = bit * bit_cycles;
    if (!low || !before || edge < ready) continue;
    bool framing_error = false;
    const std::uint8_t seen = sample_frame(byte, bit_cycles, edge, kPcBitCycles, framing_error);
    if (framing_error) ++pc_framing_errors_;
    sent_.push_back({start + static_cast<Cycles>(std::lround(edge + 10 * kPcBitCycles)), seen});
    ready = edge + 9.5 * kPcBitCycles;
  }
}

void UartLine::deliver_from_pc(const std::vector<std::uint8_t>& bytes, Cycles now) {
  const bool was_empty = arriving_.empty();
  Cycles t = std::max(now, rx_line_free_);
  for (std::uint8_t b : bytes) {
    t += byte_time();
    arriving_.push_back({t, b});
  }
  rx_line_free_ = t;
  if (was_empty && !arriving_.empty() && on_arrival_) on_arrival_();
}

}  // namespace board::sim
