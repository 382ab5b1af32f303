// Programmed knocks over another source (rest, usually). While a knock lasts,
// its axis reads the knock instead of the base: a square knock holds the peak
// for the whole duration; a half-sine knock rises from the base value to the
// peak and back, base + (peak - base) * sin(pi * elapsed / duration). The
// other axes keep the base. Where knocks on one axis overlap, the one that
// started last wins. A sample's cost does not grow with the knocks past.
#pragma once

#include <memory>
#include <vector>

#include "board/sim/parts/signal_source.h"

namespace board::sim {

enum class KnockShape { Square, HalfSine };

struct Knock {
  Cycles start = 0;  // virtual time
  Cycles duration = 0;
  Axis axis = Axis::Z;
  double peak_g = 0.0;
  KnockShape shape = KnockShape::Square;
};

class KnockSource final : public SignalSource {
 public:
  KnockSource(std::unique_ptr<SignalSource> base, std::vector<Knock> knocks);
  Vec3 at(Cycles t) const override;
  const std::vector<Knock>& knocks() const { return knocks_; }

 private:
  std::unique_ptr<SignalSource> base_;
  std::vector<Knock> knocks_;  // by start time
  Cycles longest_ = 0;  // the longest duration
};

}  // namespace board::sim
