// A recorded acceleration replayed as a source: samples at their own rate,
// resampled to whatever times the accelerometer asks for by linear
// interpolation between the two neighbouring samples. Before its start the
// recording reads its first sample, after its end its last (the part lies
// as the recording left it).
#pragma once

#include <string>
#include <vector>

#include "board/sim/parts/signal_source.h"

namespace board::sim {

struct Recording {
  std::string name;  // where it came from, for messages
  double rate_hz = 0.0;
  std::vector<Vec3> samples_g;
};

class RecordingSource final : public SignalSource {
 public:
  // Plays the recording from `start` (virtual time) on.
  RecordingSource(Recording recording, Cycles start);
  Vec3 at(Cycles t) const override;
  Cycles start() const { return start_; }
  Cycles end() const;  // time of the last sample
  const Recording& recording() const { return recording_; }

 private:
  Recording recording_;
  Cycles start_;
  double samples_per_cycle_;
};

}  // namespace board::sim
