// One run of korvalt-sim: the firmware on the virtual board, driven by a
// scenario, its serial line optionally open to the outside, its timeline
// written as it goes, its pins dumped to a VCD file.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "tools/cli/exit_statuses.h"

namespace korvalt::sim {

enum Exit : int {
  kExitRan = 0,
  kExitBadInput = 2,  // an option, scenario or file that cannot be used, before or during the run
  kExitFaulted = 3,   // the device image's core took a fault
};

// What each status means, for --help and the README.
inline constexpr cli::ExitStatus kExitStatuses[] = {
    {kExitRan, "the run ended: at its end, or interrupted (Ctrl-C)"},
    {kExitBadInput, "a bad option, scenario or recording, or a file that cannot be read or written, before or "
                    "during the run"},
    {kExitFaulted, "the device image (--image) faulted: its registers are on the timeline's fault: line"},
};

enum class SerialMode { None, Stdio, Pty };
enum class Pacing { Fast, Realtime };

struct RunOptions {
  std::optional<double> until;  // virtual seconds; default: the scenario's end
  std::string scenario_file;    // empty: none (see choose_scenario)
  bool demo = false;            // the built-in demonstration, even with a serial endpoint
  SerialMode serial = SerialMode::None;
  bool wait_client = false;     // pty: power on when a client first opens it
  std::string pty_link;         // pty: also a symbolic link of this name to it
  std::optional<Pacing> pacing;  // default: real time with a pty, else fast
  double pace = 1;               // Realtime: virtual seconds per wall second
  std::string flash_file;
  std::string vcd_file;
  std::string image;          // a device image (ELF) on the instruction-level core; empty: the host build
  std::string timeline_file;  // empty: standard output (standard error with stdio)
  std::string trace_file;     // CSV of every processed sample
  std::string plot_file;      // .png or .svg picture of the run
  std::string show;           // timeline kinds, comma-separated; empty: all
  std::uint32_t start_ms = 0;
  std::uint64_t seed = 1;
  // How much virtual time the run gives the device between two looks
  // outside (serial port, timeline, wall clock); default 0.5 ms paced to
  // real time, 10 ms fast. The timeline is the same for any slicing.
  std::optional<double> slice_seconds;
};

// Runs; returns the exit status (kExitStatuses). Errors (a bad option, a bad scenario, a
// file that cannot be written) are reported on standard error before the
// run starts where they can be known then.
int run_simulation(const RunOptions& options);

}  // namespace korvalt::sim
