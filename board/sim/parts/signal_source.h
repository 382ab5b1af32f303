// What the accelerometer's proof mass feels: an acceleration in g on three
// axes as a function of virtual time. The accelerometer model asks for one
// value per output sample, at the sample's time, in increasing time order;
// sources are pure functions of time, so a sample skipped by the model (a
// full FIFO) costs nothing and changes nothing that follows.
#pragma once

#include <memory>

#include "board/sim/host/timing.h"

namespace board::sim {

struct Vec3 {
  double x = 0.0;
  double y = 0.0;
  double z = 0.0;
};

enum class Axis { X, Y, Z };

inline double& component(Vec3& v, Axis a) { return a == Axis::X ? v.x : a == Axis::Y ? v.y : v.z; }
inline double component(const Vec3& v, Axis a) { return a == Axis::X ? v.x : a == Axis::Y ? v.y : v.z; }

class SignalSource {
 public:
  virtual ~SignalSource() = default;
  virtual Vec3 at(Cycles t) const = 0;
  // The same value at every time (a part lying still): the accelerometer
  // then quantises it once, not once a sample.
  virtual bool constant() const { return false; }
};

// The part lying still: gravity, 1 g by default, on one axis.
class RestSource final : public SignalSource {
 public:
  explicit RestSource(Axis axis = Axis::Z, double g = 1.0) { component(value_, axis) = g; }
  Vec3 at(Cycles) const override { return value_; }
  bool constant() const override { return true; }

 private:
  Vec3 value_;
};

// The part held still in any position: a fixed reading on every axis, in g.
class SteadySource final : public SignalSource {
 public:
  explicit SteadySource(Vec3 g) : value_(g) {}
  Vec3 at(Cycles) const override { return value_; }
  bool constant() const override { return true; }

 private:
  Vec3 value_;
};

}  // namespace board::sim
