// What a run's options mean before it starts: which scenario plays, when it
// ends, and the checks that refuse a bad option with a message instead of a
// surprise later in the run.
#pragma once

#include <stdexcept>

#include "board/sim/host/timing.h"
#include "tools/sim/scenario.h"
#include "tools/sim/sim_run.h"

namespace korvalt::sim {

// A bad option: "--until nan: ..." and what to do.
class OptionError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The longest run the virtual clock can count, with room for the last pass.
double longest_run_seconds();

// Throws OptionError for options that cannot work together or hold values
// that cannot be represented.
void check_options(const RunOptions& options);

// The scenario file if one is named; the built-in demonstration when asked
// for with --demo or when the device has no serial endpoint; otherwise no
// events at all, so that a client on the endpoint meets an untouched device.
Scenario choose_scenario(const RunOptions& options);

}  // namespace korvalt::sim
