#include "tools/sim/sample_trace.h"

#include <cmath>

#include "firmware/globals.h"
#include "tools/sim/firmware_view.h"

namespace korvalt::sim {

using board::sim::Cycles;

namespace {
constexpr std::size_t kSampleBytes = 6;  // a read with fewer is skipped by the firmware
}

SampleTrace::SampleTrace(board::sim::VirtualDevice& device, RowSink rows, SignalSink signal)
    : device_(device), rows_(std::move(rows)), signal_(std::move(signal)) {
  device_.accelerometer().listen(this);
}

SampleTrace::~SampleTrace() { device_.accelerometer().stop_listening(this); }

void SampleTrace::data_read(const board::sim::Accelerometer::Sample& s, std::size_t data_bytes, Cycles now) {
  // The first read of a batch: the pass of the one before is over.
  if (count_ == 0) complete();
  if (data_bytes != kSampleBytes) return;
  sum_x_ += s.x;
  sum_y_ += s.y;
  sum_z_ += s.z;
  ++count_;
  if (signal_) {
    const double x = s.x * G_POR_CUENTA, y = s.y * G_POR_CUENTA, z = s.z * G_POR_CUENTA;
    signal_(now, std::sqrt(x * x + y * y + z * z));
  }
}

void SampleTrace::int_source_read(Cycles now) {
  if (count_ == 0) return;  // not after a batch (start-up)
  complete();
  TraceRow row;
  row.time = now;
  // As the firmware averages: a 32-bit sum, divided truncating toward zero.
  row.x_g = (sum_x_ / count_) * G_POR_CUENTA;
  row.y_g = (sum_y_ / count_) * G_POR_CUENTA;
  row.z_g = (sum_z_ / count_) * G_POR_CUENTA;
  pending_ = row;
  sum_x_ = sum_y_ = sum_z_ = 0;
  count_ = 0;
}

void SampleTrace::complete() {
  if (!pending_) return;
  TraceRow& row = *pending_;
  const FirmwareView firmware(device_);
  row.measure_g = firmware.measure();
  row.light_threshold_g = firmware.light_threshold();
  row.severe_threshold_g = firmware.severe_threshold();
  row.light_alarm = firmware.light_alarm();
  row.severe_alarm = firmware.severe_alarm();
  for (std::size_t i = 0; i < kTraceOutputPins.size(); ++i) row.outputs[i] = device_.pin(kTraceOutputPins[i]);
  rows_(row);
  pending_.reset();
}

void SampleTrace::finish() { complete(); }

}  // namespace korvalt::sim
