// The firmware variables korvalt-sim watches (alarm flags, event values,
// the measure, the thresholds), read from the host build's globals or, when
// the device runs an image on the instruction-level core, from the image's
// RAM by their symbols. The records have the same layout on both: bytes,
// halfwords and floats at their natural alignment.
#pragma once

#include <array>
#include <cstdint>

#include "board/sim/host/virtual_device.h"

namespace korvalt::sim {

class FirmwareView {
 public:
  explicit FirmwareView(const board::sim::VirtualDevice& device) : device_(device) {}

  bool light_alarm() const;
  bool severe_alarm() const;
  std::array<float, 3> light_values() const;  // tr, pk, al
  std::array<float, 3> severe_values() const;
  float measure() const;
  float light_threshold() const;
  float severe_threshold() const;

 private:
  const board::sim::VirtualDevice& device_;
};

}  // namespace korvalt::sim
