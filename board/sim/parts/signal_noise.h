// Seeded noise added to any source: independent, roughly normal values of a
// chosen standard deviation on each axis. The noise is a function of the
// seed and the sample's time alone, so a run is repeatable cycle for cycle
// whatever samples the model skips.
#pragma once

#include <cstdint>
#include <memory>

#include "board/sim/parts/signal_source.h"

namespace board::sim {

class NoisySource final : public SignalSource {
 public:
  NoisySource(std::unique_ptr<SignalSource> inner, double sigma_g, std::uint64_t seed);
  Vec3 at(Cycles t) const override;

 private:
  double normal(std::uint64_t key) const;

  std::unique_ptr<SignalSource> inner_;
  double sigma_g_;
  std::uint64_t salt_;  // the mixed seed
};

}  // namespace board::sim
