#include "board/sim/parts/signal_noise.h"

#include <cmath>

#include "board/sim/parts/seed_mix.h"

namespace board::sim {

NoisySource::NoisySource(std::unique_ptr<SignalSource> inner, double sigma_g, std::uint64_t seed)
    : inner_(inner ? std::move(inner) : std::make_unique<RestSource>()), sigma_g_(sigma_g), salt_(seed_mix(seed)) {}

double NoisySource::normal(std::uint64_t key) const {
  // Sum of four uniforms (the four 16-bit quarters of one hash): mean 2,
  // variance 1/3, close enough to normal for sensor noise and far cheaper
  // than a transcendental per sample.
  const std::uint64_t h = seed_mix(key);
  double sum = 0.0;
  for (int i = 0; i < 4; ++i) sum += static_cast<double>((h >> (16 * i)) & 0xFFFF) / 65536.0;
  return (sum - 2.0) * std::sqrt(3.0);
}

Vec3 NoisySource::at(Cycles t) const {
  Vec3 v = inner_->at(t);
  // One distinct key per (time, axis): t * 4 + axis is one to one.
  v.x += sigma_g_ * normal(salt_ ^ (t * 4 + 0));
  v.y += sigma_g_ * normal(salt_ ^ (t * 4 + 1));
  v.z += sigma_g_ * normal(salt_ ^ (t * 4 + 2));
  return v;
}

}  // namespace board::sim
