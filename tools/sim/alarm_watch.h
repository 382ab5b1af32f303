// The alarm levels as the firmware holds them: when each latches, with the
// event values it latched with (tr: the first measure above the threshold,
// pk: the highest after it, al: the measure at the latch), and when it
// ends, or a reset clears it. Looked at on every data read of the
// accelerometer (about once a millisecond while the firmware reads a batch)
// and every 10 ms of virtual time from inside the run, so a line's time lies
// within a pass of the change and does not depend on how the host slices
// the run; every 50 us while a level that is off has the measure above its
// threshold, since a latch's tr lasts only until the pass prints the
// detection (which sets it back to 0) and that may come before the next
// data read.
#pragma once

#include <array>
#include <functional>
#include <string>

#include "board/sim/host/virtual_device.h"
#include "tools/sim/run_summary.h"

namespace korvalt::sim {

class AlarmWatch final : public board::sim::Accelerometer::ReadListener, public board::sim::TimedDevice {
 public:
  static constexpr board::sim::Cycles kPeriod = board::sim::kCpuHz / 100;
  // While a latch may come: well within the printing of a detection's
  // first line, before its tr is set back to 0.
  static constexpr board::sim::Cycles kPendingPeriod = board::sim::kCpuHz / 20000;

  // `line` gets each "alarm: ..." text with its time.
  using LineSink = std::function<void(board::sim::Cycles, std::string)>;
  explicit AlarmWatch(LineSink line) : line_(std::move(line)) {}
  AlarmWatch(const AlarmWatch&) = delete;
  AlarmWatch& operator=(const AlarmWatch&) = delete;

  // Starts looking at the device; the watch must outlive it.
  void watch(board::sim::VirtualDevice& device);
  void look(board::sim::Cycles now);

  void data_read(const board::sim::Accelerometer::Sample&, std::size_t, board::sim::Cycles now) override {
    look(now);
  }
  void int_source_read(board::sim::Cycles now) override { look(now); }
  board::sim::Cycles next_event() const override { return next_; }
  void on_event(board::sim::Cycles now) override {
    next_ = now + kPeriod;
    look(now);
  }

  AlarmCounts light() const { return light_.counts; }
  AlarmCounts severe() const { return severe_.counts; }

 private:
  struct Level {
    explicit Level(const char* n) : name(n) {}
    const char* name;
    bool on = false;
    board::sim::Cycles since = 0;
    std::string values;
    AlarmCounts counts;
  };
  void look(Level& level, bool on, const std::array<float, 3>& values, board::sim::Cycles now);

  board::sim::VirtualDevice* device_ = nullptr;
  LineSink line_;
  Level light_{"light"};
  Level severe_{"severe"};
  board::sim::Cycles next_ = kPeriod;
  std::size_t resets_seen_ = 0;
  bool reset_ = false;  // one since the last look
};

}  // namespace korvalt::sim
