// korvalt-sim: the sensor's firmware running on the virtual board.
#include <CLI/CLI.hpp>

#include <chrono>
#include <cstdio>
#include <iostream>
#include <memory>
#include <string>

#include "board/sim/virtual_device.h"
#include "tools/sim/timeline.h"

int main(int argc, char** argv) {
  CLI::App app{"korvalt-sim: the Korvalt impact sensor's firmware on a virtual board, in virtual time.\n"
               "Prints a timeline: what the device sends on its serial line, its output pins, its resets."};
  double until = 1.0;
  app.add_option("--until", until, "stop at this virtual time, in seconds")->check(CLI::NonNegativeNumber)
      ->capture_default_str();
  std::string flash_image;
  app.add_option("--flash", flash_image,
                 "flash image FILE of the data area (the emulated EEPROM, 1280 bytes): loaded at power-on, created "
                 "as a freshly programmed device (all zero) if missing, kept up to date after every flash write")
      ->option_text("FILE");
  CLI11_PARSE(app, argc, argv);

  const auto wall_start = std::chrono::steady_clock::now();
  std::unique_ptr<board::sim::VirtualDevice> powered;
  try {
    powered = std::make_unique<board::sim::VirtualDevice>(board::sim::DeviceOptions{.flash_image = flash_image});
  } catch (const std::exception& e) {
    std::cerr << "korvalt-sim: " << e.what() << '\n';
    return 1;
  }
  board::sim::VirtualDevice& device = *powered;
  korvalt::sim::TimelineCollector timeline;
  const board::sim::Cycles end = board::sim::from_seconds(until);
  // Run in slices so that the timeline appears as the run goes.
  const board::sim::Cycles slice = board::sim::kCpuHz / 10;
  while (device.now() < end) {
    device.run_until(std::min(end, device.now() + slice));
    for (const auto& e : timeline.take(device)) std::cout << korvalt::sim::time_stamp(e.time) << e.text << '\n';
  }
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start).count();
  std::printf("-- ran %.6f s of virtual time in %.3f s (%.0fx)\n", device.seconds(), wall,
              wall > 0 ? device.seconds() / wall : 0.0);
  return 0;
}
