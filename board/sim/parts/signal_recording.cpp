/*
 * Replays a recording by turning a time into a fractional sample index, with the constructor
 * refusing recordings that at() and end() could not index.
 */
#include "board/sim/parts/signal_recording.h"

#include <stdexcept>

namespace board::sim {

// The rate is read from the member because the parameter has already been moved from.
RecordingSource::RecordingSource(Recording recording, Cycles start)
    : recording_(std::move(recording)), start_(start), samples_per_cycle_(recording_.rate_hz / kCpuHz) {
  if (recording_.samples_g.empty()) throw std::invalid_argument(recording_.name + ": recording has no samples");
  if (!(recording_.rate_hz > 0.0)) throw std::invalid_argument(recording_.name + ": recording rate must be positive");
}

Cycles RecordingSource::end() const {
  return start_ + from_seconds(static_cast<double>(recording_.samples_g.size() - 1) / recording_.rate_hz);
}

Vec3 RecordingSource::at(Cycles t) const {
  const auto& s = recording_.samples_g;
  if (t <= start_) return s.front();
  // At 200 Hz, 12.5 ms after the start is position 2.5, halfway between samples 2 and 3.
  const double position = static_cast<double>(t - start_) * samples_per_cycle_;
  const auto i = static_cast<std::size_t>(position);
  if (i + 1 >= s.size()) return s.back();
  const double f = position - static_cast<double>(i);
  const Vec3& a = s[i];
  const Vec3& b = s[i + 1];
  return {a.x + (b.x - a.x) * f, a.y + (b.y - a.y) * f, a.z + (b.z - a.z) * f};
}

}  // namespace board::sim
