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

Drive PinBank::drive(unsigned pin) const {
  const Pin& p = pins_[pin];
  if (p.mode != PinMode::Output) return Drive::None;
  return p.out ? Drive::High : Drive::Low;
}

void PinBank::record(unsigned pin, Cycles now) {
  const Drive d = drive(pin);
  if (d == pins_[pin].last) return;
  pins_[pin].last = d;
  trace_.push_back({now, pin, d});
}

void PinBank::set_mode(unsigned pin, PinMode mode, Cycles now) {
  if (pin >= kPins) return;
  pins_[pin].mode = mode;
  record(pin, now);
}

void PinBank::write(unsigned pin, bool high, Cycles now) {
  if (pin >= kPins) return;
  pins_[pin].out = high;
  record(pin, now);
}

bool PinBank::read(unsigned pin, Cycles now) const {
  if (pin >= kPins) return false;
  const Pin& p = pins_[pin];
  if (p.mode == PinMode::Output) return p.out;
  if (p.source) return p.source(now);
  return p.mode == PinMode::InputPullUp;
}

}  // namespace board::sim
