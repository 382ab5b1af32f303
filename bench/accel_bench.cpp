// Accelerometer throughput of the device at rest, in normal mode: samples
// the firmware reads per second against the 1600 the part produces and
// against what one-sample I2C transfers at 100 kHz allow, how old the
// samples are when they are read, and the host speed of the run. Exits 1
// when a run breaks what the bus and the part allow: the part off its
// 1600 Hz, more samples read than the bus can carry, or samples unaccounted.
//
//   accel_bench [virtual seconds per run, default 20] [--figure FILE]
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/figure_file.h"

#include "board/sim/host/virtual_device.h"
#include "firmware/adxl345.h"
#include "firmware/globals.h"

namespace {

using namespace board::sim;

// One run's samples per second, and whether every sample is accounted for:
// read, dropped or still in the FIFO, from the FIFO's content at the start.
struct Rates {
  double produced, read, dropped;
  bool accounted;
};

Rates run(unsigned muestras, double seconds) {
  VirtualDevice device;
  device.run_for(0.5);
  if (muestras != cmuestras_filtro) {
    // As the PC link's mode command does: stop, new count, configure;
    // between two passes, not inside a bus transfer of the one under way.
    if (!device.between_passes()) device.run_pass();
    cmuestras_filtro = static_cast<uint8_t>(muestras);
    parar_acelerometro();
    configurar_acelerometro();
  }
  device.run_for(0.5);
  auto& adxl = device.accelerometer();
  // Counted from a pass boundary: a read under way pops its sample at its
  // STOP, and that sample was produced before the count starts.
  if (!device.between_passes()) device.run_pass();
  // The FIFO read first: reading it brings the part up to now, and a sample
  // due since its last catch-up would otherwise count as produced and as
  // held at the start alike.
  const auto held_at_start = adxl.fifo_entries(device.now());
  adxl.reset_stats();
  const auto wall_start = std::chrono::steady_clock::now();
  device.run_for(seconds);
  // A read under way at the end has taken its sample but pops it at STOP.
  if (!device.between_passes()) device.run_pass();
  const auto held_at_end = adxl.fifo_entries(device.now());
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start).count();
  const auto& s = adxl.stats();
  const double per_s = 1.0 / seconds;
  const double age_mean_ms = s.popped ? to_seconds(s.age_sum) * 1e3 / static_cast<double>(s.popped) : 0.0;
  std::printf("%9u %11.0f %11.0f %10.0f %13.2f %12.2f %12.0f\n", muestras, s.produced * per_s, s.popped * per_s,
              s.dropped * per_s, age_mean_ms, to_seconds(s.age_max) * 1e3, seconds / wall);
  const bool accounted = s.popped + s.dropped + held_at_end == s.produced + held_at_start;
  return {s.produced * per_s, s.popped * per_s, s.dropped * per_s, accounted};
}

bool check(const char* what, bool met) {
  std::printf("check: %s: %s\n", what, met ? "met" : "NOT MET");
  return met;
}

}  // namespace

int main(int argc, char** argv) {
  const auto figure = korvalt::bench::take_figure_option(argc, argv);
  const double seconds = argc > 1 ? std::atof(argv[1]) : 20.0;
  if (!(seconds > 0) || argc > 2) {
    std::fprintf(stderr, "usage: accel_bench [virtual seconds per run > 0] [--figure FILE]\n");
    return 2;
  }
  // One sample: [S addr+W 0x32 P] and [S addr+R 6 bytes P]: 20 and 65 bit
  // times of 10 us at 100 kHz.
  constexpr Cycles kBit = kCpuHz / 100'000;
  const Cycles bus = (20 + 65) * kBit;
  std::printf("I2C limit for one-sample transfers at 100 kHz: %.0f samples/s (bits only)\n",
              kCpuHz / static_cast<double>(bus));
  std::printf("part at rest (1 g on Z), normal mode, %.0f virtual s per run\n\n", seconds);
  std::printf("%9s %11s %11s %10s %13s %12s %12s\n", "muestras", "produced/s", "read/s", "dropped/s", "age mean ms",
              "age max ms", "virtual x");
  bool rate = true, within_bus = true, accounted = true;
  const double limit = kCpuHz / static_cast<double>(bus);
  double read_per_s[3] = {};
  for (unsigned m : {5u, 10u, 15u}) {
    const Rates r = run(m, seconds);
    read_per_s[m / 5 - 1] = r.read;
    rate &= std::fabs(r.produced - 1600.0) <= 16.0;
    within_bus &= r.read <= limit;
    accounted &= r.accounted;
  }
  std::printf("\n");
  const bool ok = check("the part produces 1600 samples/s (within 1 %)", rate) &
                  check("samples read within the bus limit", within_bus) &
                  check("every sample read, dropped or still in the FIFO", accounted);
  char text[320];
  std::snprintf(text, sizeof text,
                "At rest in normal mode the firmware reads %.0f of the 1600 samples a second the part produces "
                "(10 samples an average, the default; %.0f with 5, %.0f with 15; %.0f virtual seconds a run): "
                "one-sample transfers at 100 kHz carry at most %.0f, and the FIFO drops the rest.\n",
                read_per_s[1], read_per_s[0], read_per_s[2], seconds, limit);
  if (!korvalt::bench::write_figure(figure, text)) return 2;
  return ok ? 0 : 1;
}
