/*
 * Writes pin transitions as a waveform dump. The constructor declares the signals and gives each a
 * starting value at time 0. After that, add() compares a change with the last value written and,
 * if it differs, has stamp() put out the time ahead of the value. finish() marks the end time and
 * closes the file, after which add() does nothing.
 */
#include "tools/sim/vcd_writer.h"

#include <stdexcept>

namespace korvalt::sim {

using board::sim::Cycles;
using board::sim::Drive;

namespace {
constexpr unsigned long long kNsPerCycle = 125;  // 8 MHz

// Short identifiers from the printable range, as the format allows.
std::string identifier(std::size_t i) { return std::string(1, static_cast<char>('!' + i)); }

char value_of(Drive d) { return d == Drive::High ? '1' : d == Drive::Low ? '0' : 'z'; }
}  // namespace

const std::vector<VcdSignal>& board_signals() {
  static const std::vector<VcdSignal> kSignals = {
      {6, "pin6_led2"},          {7, "pin7_led1"},           {8, "pin8_light_alarm"},
      {9, "pin9_severe_alarm"},  {10, "pin10_tilt_rocking"}, {11, "pin11_tilt_permanent"},
      {17, "pin17_int1"},
  };
  return kSignals;
}

// value_ is sized from signals_, not from the moved-from parameter, which relies on signals_ being
// declared first in the class.
VcdWriter::VcdWriter(const std::string& path, std::vector<VcdSignal> signals)
    : signals_(std::move(signals)), value_(signals_.size(), 'x') {
  file_ = std::fopen(path.c_str(), "w");
  if (file_ == nullptr) throw std::runtime_error(path + ": cannot write the VCD file");
  std::fprintf(file_, "$version korvalt-sim $end\n$timescale 1ns $end\n$scope module korvalt $end\n");
  for (std::size_t i = 0; i < signals_.size(); ++i)
    std::fprintf(file_, "$var wire 1 %s %s $end\n", identifier(i).c_str(), signals_[i].name.c_str());
  std::fprintf(file_, "$upscope $end\n$enddefinitions $end\n#0\n$dumpvars\n");
  // At power-on every pad is an input without pull; INT1 is low.
  for (std::size_t i = 0; i < signals_.size(); ++i) {
    value_[i] = signals_[i].pin == 17 ? '0' : 'z';
    std::fprintf(file_, "%c%s\n", value_[i], identifier(i).c_str());
  }
  std::fprintf(file_, "$end\n");
  // The header already holds #0, so changes at cycle 0 must not stamp it again.
  stamped_ = true;
}

VcdWriter::~VcdWriter() {
  if (file_ != nullptr) std::fclose(file_);
}

void VcdWriter::stamp(Cycles t) {
  if (stamped_ && t == last_stamp_) return;
  // Widened before multiplying; cycle 8 gives #1000.
  std::fprintf(file_, "#%llu\n", static_cast<unsigned long long>(t) * kNsPerCycle);
  last_stamp_ = t;
  stamped_ = true;
}

void VcdWriter::add(const board::sim::PinChange& change) {
  if (file_ == nullptr) return;
  for (std::size_t i = 0; i < signals_.size(); ++i) {
    if (signals_[i].pin != change.pin) continue;
    const char v = value_of(change.drive);
    // Different drives can map to the same character, and such a change leaves no time stamp
    // either.
    if (v == value_[i]) return;
    stamp(change.time);
    value_[i] = v;
    std::fprintf(file_, "%c%s\n", v, identifier(i).c_str());
    return;
  }
}

void VcdWriter::finish(Cycles end) {
  if (file_ == nullptr) return;
  // Skipped when the last change is at or past the end, so time never repeats or runs backwards.
  if (end > last_stamp_) stamp(end);
  std::fclose(file_);
  file_ = nullptr;
}

}  // namespace korvalt::sim
