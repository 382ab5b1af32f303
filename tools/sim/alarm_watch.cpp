#include "tools/sim/alarm_watch.h"

#include <cstdio>

#include "firmware/globals.h"
#include "tools/sim/firmware_view.h"

namespace korvalt::sim {

using board::sim::Cycles;

void AlarmWatch::watch(board::sim::VirtualDevice& device) {
  device_ = &device;
  device.accelerometer().listen(this);
  device.board().add_timed(this);
}

void AlarmWatch::look(Cycles now) {
  if (device_ == nullptr) return;
  // A reset clears both flags: an alarm that went with it did not run out.
  const std::size_t resets = device_->resets().size();
  reset_ = resets != resets_seen_;
  resets_seen_ = resets;
  // Severe first: when both latch in one tick, the severe level did first.
  const FirmwareView firmware(*device_);
  look(severe_, firmware.severe_alarm(), firmware.severe_values(), now);
  look(light_, firmware.light_alarm(), firmware.light_values(), now);
  const float measure = firmware.measure();
  const bool pending = (!severe_.on && measure > firmware.severe_threshold()) ||
                       (!light_.on && measure > firmware.light_threshold());
  if (pending && next_ > now + kPendingPeriod) {
    next_ = now + kPendingPeriod;
    device_->board().reschedule();
  }
}

void AlarmWatch::look(Level& level, bool on, const std::array<float, 3>& values, Cycles now) {
  if (on == level.on) return;
  level.on = on;
  char buf[160];
  if (on) {
    // Shown as the firmware's debug message shows them, two decimals.
    std::snprintf(buf, sizeof buf, "tr %.2f g, pk %.2f g, al %.2f g", values[VALOR_TR], values[VALOR_PK],
                  values[VALOR_AL]);
    level.values = buf;
    level.since = now;
    ++level.counts.latched;
    line_(now, std::string("alarm: ") + level.name + " latched: " + level.values);
  } else {
    ++level.counts.ended;
    std::snprintf(buf, sizeof buf, "alarm: %s %s after %.3f s (latched with %s)", level.name,
                  reset_ ? "cleared by the reset" : "ended", board::sim::to_seconds(now - level.since),
                  level.values.c_str());
    line_(now, buf);
  }
}

}  // namespace korvalt::sim
