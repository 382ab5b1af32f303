#include "board/sim/parts/pins.h"

namespace board::sim {

void PinBank::reset(Cycles now) {
  // The chip's reset leaves every pad an input without pull, so the pins
  // that drove a level let go (that is in the trace); the parts on the board
  // (external sources) stay connected.
  ++version_;
  for (unsigned pin = 0; pin < kPins; ++pin) {
    auto& p = pins_[pin];
    p.mode = PinMode::Reset;
    p.out = false;
    record(pin, now);
  }
}

}  // namespace board::sim
