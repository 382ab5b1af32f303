// How a fuzz input drives the serial line: a sequence of steps, each one
// byte of kind, one byte of length and that many bytes to send. The kind
// decides how the bytes reach the device and what follows them, so that a
// stream is split over passes at arbitrary points. Shared by the fuzz target
// and the generator of its seed corpus.
#pragma once

#include <cstdint>

namespace pc_link_fuzz {

enum class Step : std::uint8_t {
  AtLineSpeed = 0,  // sent and run while they arrive: about one byte a pass
  OnePass = 1,      // all waiting in the receive ring, then a single pass
  ThenPause = 2,    // at line speed, then a pause of a few milliseconds
  ThenSilence = 3,  // at line speed, then more than 3000 ms of silence
  WithCrc = 4,      // '@' "KOV" and the bytes, with their right CRC appended
  Count = 5,
};

}  // namespace pc_link_fuzz
