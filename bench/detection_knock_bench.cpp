// Time from the start of a 6 g knock to the severe alarm output (pin 9
// HIGH) on the virtual board, with a persistence delay of 0 and with the
// delay in force after start-up, and how much of it is the way of the
// samples to the measure.
//
//   detection_knock_bench        prints the figures; exits 1 when a knock
//                                raises no alarm, or raises it before the
//                                delay is over
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <vector>

#include "board/sim/parts/signal_knocks.h"
#include "board/sim/parts/signal_source.h"
#include "board/sim/host/virtual_device.h"
#include "firmware/globals.h"

namespace {

using board::sim::Cycles;

// One knock on a freshly powered device: when the first tick compared a
// measure above the severe threshold, and when pin 9 went HIGH.
struct KnockTimes {
  double first_above_ms;
  double pin9_ms;
  std::uint16_t delay;
};

std::optional<KnockTimes> knock_to_alarm(std::uint16_t delay, Cycles knock_start, bool keep_delay) {
  using namespace board::sim;
  VirtualDevice device;
  std::optional<Cycles> first_above;
  device.board().pins().connect(17, [&](Cycles now) {
    if (!first_above && now >= knock_start && fmedida > config_impacto.fumbral_impacto_grave) first_above = now;
    return device.accelerometer().int1(now);
  });
  const Knock knock{knock_start, from_seconds(0.150), Axis::Z, 6.0, KnockShape::Square};
  device.accelerometer().set_source(
      std::make_unique<KnockSource>(std::make_unique<RestSource>(Axis::Z, 1.0), std::vector<Knock>{knock}));
  device.run_until(knock_start - from_seconds(0.2));
  if (!keep_delay) config_impacto.iretardo_impacto_grave = delay;
  const std::uint16_t in_force = config_impacto.iretardo_impacto_grave;
  device.run_until(knock_start + from_seconds(0.4));
  for (const auto& c : device.pin_trace()) {
    if (c.pin == 9 && c.drive == Drive::High && c.time >= knock_start && first_above) {
      const auto ms = [&](Cycles t) { return to_seconds(t - knock_start) * 1000.0; };
      return KnockTimes{ms(*first_above), ms(c.time), in_force};
    }
  }
  return std::nullopt;
}

bool knock_figures() {
  bool ok = true;
  using board::sim::from_seconds;
  std::printf("\n6 g square knock of 150 ms on Z (1 g rest on Z), virtual board, from the knock's start:\n");
  {
    board::sim::VirtualDevice probe;
    probe.run_for(0.5);
    std::printf("  settings in force: %u samples a batch, severe threshold %.1f g, delay %u ms, magnitude (ceje %u)\n",
                cmuestras_filtro, static_cast<double>(config_impacto.fumbral_impacto_grave),
                config_impacto.iretardo_impacto_grave, config_impacto.ceje);
  }
  for (const bool keep : {false, true}) {
    // Knock starts spread over 10 ms: the latency depends on where the
    // knock falls against the accelerometer's batches and the tick.
    double worst_above = 0, worst_pin = 0, best_pin = 1e9;
    std::uint16_t delay = 0;
    int runs = 0;
    for (int i = 0; i < 20; ++i) {
      const auto t = knock_to_alarm(0, from_seconds(1.0) + from_seconds(0.0005 * i), keep);
      if (!t) continue;
      ++runs;
      // The alarm comes on the tick after `delay` ticks above the threshold.
      if (t->pin9_ms < t->first_above_ms + t->delay) {
        std::printf("  delay %u ms: pin 9 HIGH %.1f ms after the first measure above, before the delay\n", t->delay,
                    t->pin9_ms - t->first_above_ms);
        ok = false;
      }
      delay = t->delay;
      worst_above = std::max(worst_above, t->first_above_ms);
      worst_pin = std::max(worst_pin, t->pin9_ms);
      best_pin = std::min(best_pin, t->pin9_ms);
    }
    if (runs == 0) {
      std::printf("  delay %s: pin 9 never went HIGH\n", keep ? "as configured" : "0");
      ok = false;
      continue;
    }
    std::printf("  delay %3u ms: measure above threshold after <= %.1f ms; pin 9 HIGH after %.1f .. %.1f ms (%d runs)\n",
                delay, worst_above, best_pin, worst_pin, runs);
    ok &= runs == 20;
  }
  std::printf("check: every knock raises the severe alarm, none before its delay: %s\n", ok ? "met" : "NOT MET");
  return ok;
}

}  // namespace

int main() { return knock_figures() ? 0 : 1; }
