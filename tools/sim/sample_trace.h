// The device's processed samples as the run goes: for each batch the
// firmware averages (the samples it read up to its INT_SOURCE read after the
// batch), the average as the firmware forms it, and the state that sample
// left: the measure, both thresholds, both alarm flags, the six outputs.
// The state is taken when the firmware starts on its next batch (or at the
// end of the run), when the pass that processed the sample is over.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>

#include "board/sim/host/virtual_device.h"

namespace korvalt::sim {

struct TraceRow {
  board::sim::Cycles time = 0;  // the batch's INT_SOURCE read
  double x_g = 0, y_g = 0, z_g = 0;  // the averaged sample
  double measure_g = 0;
  double light_threshold_g = 0, severe_threshold_g = 0;
  bool light_alarm = false, severe_alarm = false;
  // Pins 8, 9, 10, 11 (alarm and tilt outputs), 7, 6 (LED), high or not.
  std::array<bool, 6> outputs{};
};

inline constexpr std::array<unsigned, 6> kTraceOutputPins = {8, 9, 10, 11, 7, 6};

class SampleTrace final : public board::sim::Accelerometer::ReadListener {
 public:
  using RowSink = std::function<void(const TraceRow&)>;
  // Each sample read, its time and magnitude in g (the signal before the
  // average).
  using SignalSink = std::function<void(board::sim::Cycles, double)>;

  // Listens to the device's accelerometer until destroyed.
  SampleTrace(board::sim::VirtualDevice& device, RowSink rows, SignalSink signal);
  ~SampleTrace() override;
  SampleTrace(const SampleTrace&) = delete;
  SampleTrace& operator=(const SampleTrace&) = delete;

  void data_read(const board::sim::Accelerometer::Sample& sample, std::size_t data_bytes,
                 board::sim::Cycles now) override;
  void int_source_read(board::sim::Cycles now) override;
  // The end of the run: the last row is complete.
  void finish();

 private:
  void complete();

  board::sim::VirtualDevice& device_;
  RowSink rows_;
  SignalSink signal_;
  std::int32_t sum_x_ = 0, sum_y_ = 0, sum_z_ = 0;
  std::int32_t count_ = 0;
  std::optional<TraceRow> pending_;
};

}  // namespace korvalt::sim
