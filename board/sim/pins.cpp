#include "board/sim/pins.h"

namespace board::sim {

void PinBank::reset() {
  // The chip's reset leaves every pad an input without pull; the parts on the
  // board (external sources) stay connected.
  for (unsigned pin = 0; pin < kPins; ++pin) {
    auto& p = pins_[pin];
    p.mode = PinMode::Reset;
    p.out = false;
  }
}

}  // namespace board::sim
