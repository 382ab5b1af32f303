// A Value Change Dump of the board's pins, as waveform viewers (GTKWave,
// PulseView, sigrok) read it: one wire a pin, 1 ns time steps (a CPU cycle
// is 125 ns), z while a pin drives nothing.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "board/sim/parts/pins.h"

namespace korvalt::sim {

struct VcdSignal {
  unsigned pin;
  std::string name;
};

// The pins korvalt-sim dumps: LED, the four outputs, INT1.
const std::vector<VcdSignal>& board_signals();

class VcdWriter {
 public:
  // Opens the file and writes the header; throws std::runtime_error if it
  // cannot be written.
  VcdWriter(const std::string& path, std::vector<VcdSignal> signals);
  ~VcdWriter();
  VcdWriter(const VcdWriter&) = delete;
  VcdWriter& operator=(const VcdWriter&) = delete;

  // Changes in time order; changes of other pins are ignored.
  void add(const board::sim::PinChange& change);
  // Writes the final time stamp and closes the file.
  void finish(board::sim::Cycles end);

 private:
  void stamp(board::sim::Cycles t);

  std::FILE* file_ = nullptr;
  std::vector<VcdSignal> signals_;
  std::vector<char> value_;  // per signal, the last value written
  board::sim::Cycles last_stamp_ = 0;
  bool stamped_ = false;
};

}  // namespace korvalt::sim
