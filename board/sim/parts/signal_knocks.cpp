#include "board/sim/parts/signal_knocks.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace board::sim {

KnockSource::KnockSource(std::unique_ptr<SignalSource> base, std::vector<Knock> knocks)
    : base_(std::move(base)), knocks_(std::move(knocks)) {
  if (!base_) base_ = std::make_unique<RestSource>();
  std::stable_sort(knocks_.begin(), knocks_.end(), [](const Knock& a, const Knock& b) { return a.start < b.start; });
  for (const Knock& k : knocks_) longest_ = std::max(longest_, k.duration);
}

Vec3 KnockSource::at(Cycles t) const {
  const Vec3 base = base_->at(t);
  Vec3 v = base;
  // Only a knock that started within the longest duration before t can
  // still last: the search skips the run's past, so a sample costs the same
  // after a thousand knocks as after one.
  const Cycles earliest = t > longest_ ? t - longest_ : 0;
  const auto first = std::lower_bound(knocks_.begin(), knocks_.end(), earliest,
                                      [](const Knock& k, Cycles from) { return k.start < from; });
  for (auto it = first; it != knocks_.end(); ++it) {
    const Knock& k = *it;
    if (k.start > t) break;
    const Cycles elapsed = t - k.start;
    if (elapsed >= k.duration) continue;
    double& axis = component(v, k.axis);
    if (k.shape == KnockShape::Square) {
      axis = k.peak_g;
    } else {
      const double from = component(base, k.axis);
      const double phase = static_cast<double>(elapsed) / static_cast<double>(k.duration);
      axis = from + (k.peak_g - from) * std::sin(std::numbers::pi * phase);
    }
  }
  return v;
}

}  // namespace board::sim
