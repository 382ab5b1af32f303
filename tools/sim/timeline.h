// The timeline of a run: one event per line, each starting with the virtual
// time in brackets (seconds, six decimals): the text lines the device sends,
// its response frames decoded, the output and LED pin changes, the resets,
// and what the scenario did.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "board/sim/host/virtual_device.h"

namespace korvalt::sim {

// What a timeline line tells of; --show picks among them.
enum class TimelineKind {
  Serial,    // "serial:" text lines (and bytes that are neither text nor frame)
  Frames,    // "frame:" response frames decoded
  Config,    // "config:" the settings of a read of the block
  Pins,      // "pin N" of the alarm and tilt outputs (8 to 11)
  Led,       // "pin N" of the status LED (6, 7)
  Alarms,    // "alarm:" a level latched or ended
  Resets,    // "reset:"
  Scenario,  // "scenario:" what the scenario did
  Unmodelled,  // "unmodelled:" a register access no model implements; always shown
  Flash,     // "flash:" erases and page writes issued (shown only when asked for)
};

struct TimelineEvent {
  board::sim::Cycles time;
  std::string text;
  TimelineKind kind = TimelineKind::Scenario;
};

// "[   2.150125] " for a time.
std::string time_stamp(board::sim::Cycles t);
// Control characters but TAB shown escaped (\r, \n, \xNN).
std::string printable(const std::string& text);

// Turns what the device did into timeline events. Bytes and pin changes are
// fed as they are taken from the device, so that nothing piles up in a long
// run; take() returns the events complete so far, in time order.
class TimelineCollector {
 public:
  TimelineCollector();
  ~TimelineCollector();

  void feed_bytes(const std::vector<board::sim::TimedByte>& bytes);
  void feed_pins(const std::vector<board::sim::PinChange>& changes);
  void feed_resets(const std::vector<board::sim::ResetRecord>& resets);
  void feed_unmodelled(const std::vector<board::sim::UnmodelledAccess>& accesses);
  void feed_flash(const std::vector<board::sim::FlashOperation>& operations);
  // An event of the run itself (what the scenario did, an alarm).
  void note(board::sim::Cycles time, std::string text, TimelineKind kind = TimelineKind::Scenario) {
    events_.push_back({time, std::move(text), kind});
  }
  // The end of the run: a partial line or frame comes out.
  void finish(board::sim::Cycles now);

  // The events before a time, in time order; at one time, what the run did
  // first, then resets, serial text and frames, pins. A byte's time is when
  // its stop bit leaves, which may lie ahead of the device's time: later
  // events are kept back so that the timeline stays in order across takes.
  // Events at `up_to` itself are kept back too: the device may add more at
  // that time, and all of them come out together, in the same order
  // whatever the host's slicing.
  std::vector<TimelineEvent> take(board::sim::Cycles up_to = board::sim::kNever);

  // Back-compatible form: takes everything new from the device at once.
  std::vector<TimelineEvent> take(board::sim::VirtualDevice& device);

 private:
  class Splitter;
  std::unique_ptr<Splitter> splitter_;
  std::vector<TimelineEvent> events_;
  std::size_t resets_seen_ = 0;
};

}  // namespace korvalt::sim
