/*
 * Checks the options that only make sense in combination and picks the scenario a run plays. Both
 * functions read a finished RunOptions, so the serial mode and the end time must be set before
 * they are called. A bad combination leaves as an OptionError whose text names the option.
 */
#include "tools/sim/run_options.h"

#include <cmath>
#include <cstdio>

#include "tools/sim/demo_scenario.h"

namespace korvalt::sim {

double longest_run_seconds() {
  // Cycles count to 2^64 - 1; a run may end a pass and a one-second
  // deadline past its end, so two seconds are kept free.
  const double cycles = 18446744073709551615.0 - 2.0 * static_cast<double>(board::sim::kCpuHz);
  // The literal rounds up to 2^64 as a double; whole seconds less one more keep the limit clear of
  // such rounding.
  return std::floor(cycles / static_cast<double>(board::sim::kCpuHz)) - 1.0;
}

void check_options(const RunOptions& o) {
  if (o.until) {
    const double u = *o.until;
    char buf[160];
    // NaN compares false with everything, so without isfinite it would pass both range tests.
    if (!std::isfinite(u) || u < 0) {
      std::snprintf(buf, sizeof buf, "--until %g: give a time in virtual seconds, 0 or more", u);
      throw OptionError(buf);
    }
    if (u > longest_run_seconds()) {
      std::snprintf(buf, sizeof buf,
                    "--until %g: beyond the longest run the virtual clock can count, %.0f s (about %.0f thousand "
                    "years)",
                    u, longest_run_seconds(), longest_run_seconds() / (365.25 * 86400.0) / 1000.0);
      throw OptionError(buf);
    }
  }
  if (o.demo && !o.scenario_file.empty())
    throw OptionError("--demo and --scenario: the demonstration is a scenario of its own; choose one");
  if (o.wait_client && o.serial != SerialMode::Pty)
    throw OptionError("--wait-client waits for a client of the pseudo-terminal: use it with --serial pty");
  if (!o.pty_link.empty() && o.serial != SerialMode::Pty)
    throw OptionError("--pty-link names the pseudo-terminal: use it with --serial pty");
}

Scenario choose_scenario(const RunOptions& o) {
  if (!o.scenario_file.empty()) return load_scenario(o.scenario_file);
  if (o.demo || o.serial == SerialMode::None) return parse_scenario(kDemoScenario, "built-in demonstration");
  // This scenario has no events, so it must not be handed to OpenEnd, which needs at least one.
  return Scenario{"no scenario", {}};
}

}  // namespace korvalt::sim
