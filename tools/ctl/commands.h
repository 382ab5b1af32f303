// What korvalt-ctl does, one function a command. Each returns the exit
// status: 0 only when everything asked was done and verified.
#pragma once

#include <filesystem>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "tools/cli/exit_statuses.h"
#include "tools/ctl/device_link.h"

namespace korvalt::ctl {

enum Exit : int {
  kExitDone = 0,
  kExitNotDone = 1,   // the device did not do it, or did something else
  kExitBadInput = 2,  // a command line, value or file that cannot be used
  kExitNoPort = 3,    // the port cannot be opened, or went away
};

// What each status means, for --help and the README.
inline constexpr cli::ExitStatus kExitStatuses[] = {
    {kExitDone, "everything asked was done and verified"},
    {kExitNotDone, "the device did not do it: no answer, refused, repaired a value, read back different"},
    {kExitBadInput, "a bad command line, value or file"},
    {kExitNoPort, "the port cannot be used: missing, busy, not a serial port, or gone during the command"},
};

struct Context {
  std::function<DeviceLink&()> link;  // opens the port on first use, after the input is checked
  std::ostream& out;  // results
  std::ostream& err;  // errors, warnings, progress
  bool progress_bar;  // the error stream is a terminal
  // Told of a long transfer's progress (a label, bytes done, bytes in all),
  // whether or not a bar is drawn: the commissioning page shows it.
  std::function<void(const std::string& label, std::size_t done, std::size_t total)> progress = {};
};

// Settings.
int show_settings(Context& c, bool json);
int get_settings(Context& c, const std::vector<std::string>& names);
int set_settings(Context& c, const std::vector<std::string>& assignments, bool force, bool dry_run);
int write_defaults(Context& c, bool dry_run);
int backup_store(Context& c, const std::filesystem::path& file, bool force);
int restore_store(Context& c, const std::filesystem::path& file, bool dry_run);

// Modes, outputs, the debug text.
int select_mode(Context& c, const std::string& mode);
int quick_test(Context& c, const std::string& start_stop);
int set_outputs(Context& c, int output);
int set_led(Context& c, int pattern);
int accelerometer_stream(Context& c, const std::string& on_off);
int set_debug(Context& c, const std::string& on_off);

// The system's serial ports.
int list_ports(Context& c);

// Watching the device.
int monitor(Context& c, std::optional<double> seconds);
int record(Context& c, const std::filesystem::path& csv, double seconds, const std::optional<std::filesystem::path>& plot);

// Ctrl-C asks a long command to stop at its next look, not the program to
// end, so that the device is put back and nothing is lost.
void catch_interrupt();
bool stop_requested();

}  // namespace korvalt::ctl
