// Speed of the device image on the instruction-level core beside the host
// build, in one run on the same machine: the device in normal mode at rest
// for a span of virtual time on each, taking its output as it goes.
// Reports virtual seconds per wall second of both; exits 1 when the image
// runs slower than 10 times real time, or when its core faulted. Its floor
// of 100 times real time is checked by its host instructions
// (image_instructions.py), which a busy machine does not move; the aim is
// 250.
//
//   image_speed_bench build-target/korvalt.elf [virtual seconds, default 20] [--figure FILE]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/figure_file.h"

#include "board/sim/host/virtual_device.h"

namespace {

struct Speed {
  double virtual_seconds = 0;
  double wall_seconds = 0;
  double ratio() const { return wall_seconds > 0 ? virtual_seconds / wall_seconds : 0; }
};

Speed at_rest(const std::string& image, double span) {
  board::sim::VirtualDevice device(board::sim::DeviceOptions{.image = image});
  const auto start = std::chrono::steady_clock::now();
  for (double t = 0; t < span; t += 1.0) {
    device.run_for(1.0);
    device.take_received();
    device.take_pin_trace();
    if (device.core_fault()) {
      std::fprintf(stderr, "image_speed_bench: %s\n", device.core_fault()->line().c_str());
      std::exit(1);
    }
  }
  Speed s;
  s.wall_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  s.virtual_seconds = device.seconds();
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  const auto figure = korvalt::bench::take_figure_option(argc, argv);
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: image_speed_bench IMAGE.elf [virtual seconds] [--figure FILE]\n");
    return 2;
  }
  const std::string image = argv[1];
  const double span = argc == 3 ? std::atof(argv[2]) : 20.0;
  if (span <= 0) {
    std::fprintf(stderr, "image_speed_bench: the span must be a positive number of seconds\n");
    return 2;
  }
  try {
    const Speed host = at_rest("", span);
    const Speed core = at_rest(image, span);
    std::printf("at rest for %.0f virtual s, one run:\n", span);
    std::printf("  host build      %8.0f virtual s per wall s\n", host.ratio());
    std::printf("  device image    %8.1f virtual s per wall s (%s)\n", core.ratio(), image.c_str());
    // Floor and aim are reported, not required: on a loaded machine a
    // figure near them would fail a run for the machine's sake.
    const bool met = core.ratio() >= 10.0;
    std::printf("goal: device image at least 10x real time: %s (%.1f)\n", met ? "met" : "NOT MET", core.ratio());
    std::printf("floor: device image at 100x real time: %s\n", core.ratio() >= 100.0 ? "reached" : "not reached");
    std::printf("aim: device image at 250x real time: %s\n", core.ratio() >= 250.0 ? "reached" : "not reached");
    char text[256];
    std::snprintf(text, sizeof text,
                  "The device at rest for %.0f virtual seconds on each, in one run: host build %.0f, "
                  "image %.0f virtual seconds per wall second (floor: the image at 100, aim 250).\n",
                  span, host.ratio(), core.ratio());
    if (!korvalt::bench::write_figure(figure, text)) return 2;
    return met ? 0 : 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "image_speed_bench: %s\n", e.what());
    return 2;
  }
}
