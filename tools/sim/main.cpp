// korvalt-sim: the sensor's unchanged firmware on the virtual board, driven
// by a scenario, with its serial port open to real serial programs if asked.
#include <CLI/CLI.hpp>

#include <string>

#include "tools/cli/bash_completion.h"
#include "tools/cli/exit_statuses.h"
#include "tools/cli/version.h"
#include "tools/sim/sim_run.h"

// Options are bound to fields of `o`, or to locals where a value needs translating. Parsing fills
// both, the locals are then turned into fields, and run_simulation takes over with the finished
// options and supplies the exit status. CLI11 keeps references to the bound variables, so they
// have to stay alive and in place until parsing is over.
int main(int argc, char** argv) {
  using korvalt::sim::Pacing;
  using korvalt::sim::SerialMode;
  CLI::App app{
      "korvalt-sim: the Korvalt impact sensor's firmware on a virtual board, in virtual time.\n"
      "Runs a scenario (without one: the built-in demonstration, unless Serial1 goes to stdio or a\n"
      "pty, where the device is left to the client) and prints its timeline: the text lines and\n"
      "response frames the device sends, its output and LED pins, its alarms, its resets, the\n"
      "scenario's events, and a summary at the end.",
      "korvalt-sim"};
  app.set_version_flag("--version", korvalt::cli::version_of("korvalt-sim"));
  korvalt::sim::RunOptions o;
  // A plain number cannot tell "not given" from 0, and 0 is a valid end time. The value therefore
  // lands here first, and the option's count decides later whether it is used.
  double until = 0;
  auto* until_opt = app.add_option("--until", until,
                                   "stop at this virtual time in seconds (default: the scenario's 'end'; without "
                                   "one, 3.5 s after its last request is answered, at most 10 s after its last "
                                   "event; with a serial endpoint and no scenario: until interrupted, or 3.5 s after "
                                   "standard input ends)")
                        ->option_text("S");
  // ExistingFile makes the parser turn away a missing path or a directory, before any of the run
  // is set up.
  app.add_option("--scenario", o.scenario_file, "scenario file, one event a line: TIME COMMAND ARGUMENTS")
      ->check(CLI::ExistingFile);
  // The parser accepts --demo together with --scenario; check_options refuses the pair. With
  // --demo, choose_scenario plays the demonstration even when Serial1 goes to stdio or a pty.
  app.add_flag("--demo", o.demo,
               "play the built-in demonstration (the default without --scenario and without a serial endpoint; "
               "with --serial stdio or pty and no scenario the device is left to the client)");
  // Set before the option is declared, because capture_default_str copies the current value into
  // the help text.
  std::string serial = "none";
  app.add_option("--serial", serial,
                 "where Serial1 goes: none (inside the scenario), stdio (raw bytes on standard input and output; the "
                 "timeline moves to standard error), pty (a pseudo-terminal, path printed on standard error as "
                 "'serial: /dev/pts/N', paced to wall time)")
      ->check(CLI::IsMember({"none", "stdio", "pty"}))
      ->capture_default_str();
  // This flag and --pty-link are only recorded here. Whether they fit depends on the value of
  // --serial, which may come later on the command line, so check_options tests them against the
  // finished options.
  app.add_flag("--wait-client", o.wait_client,
               "with --serial pty: power the device on when a client first opens the pseudo-terminal, so that it "
               "sees the banner");
  app.add_option("--pty-link", o.pty_link,
                 "with --serial pty: also make PATH a symbolic link to the pseudo-terminal while the run lasts, so "
                 "that a script can name the port in advance (a link left by an earlier run is replaced; any other "
                 "file there is refused)")
      ->option_text("PATH");
  bool realtime_flag = false;
  bool fast_flag = false;
  auto* realtime = app.add_flag("--realtime", realtime_flag, "pace virtual time to wall time (the default with --serial pty)");
  auto* fast = app.add_flag("--fast", fast_flag, "run as fast as the host can (the default otherwise)");
  // CLI11 records an exclusion on both options, so one call refuses the pair in either order.
  realtime->excludes(fast);
  // The range includes both ends. At --pace 10 the link's 3 s of silence pass in 0.3 s of wall
  // time. --realtime may be given as well, since a pace implies it.
  auto* pace = app.add_option("--pace", o.pace,
                              "pace virtual time to X times wall time (implies --realtime): a client's waits, the "
                              "link's 3 s of silence among them, take 1/X of their time (korvalt-ctl --pace X)")
                   ->check(CLI::Range(1.0, 100.0))
                   ->option_text("X");
  pace->excludes(fast);
  // No ExistingFile check here, unlike --scenario and --image: a missing image is a valid start
  // and gets created.
  app.add_option("--flash", o.flash_file,
                 "flash image FILE of the settings' area (2560 bytes: copy and primary; a 1280-byte file of the "
                 "primary alone also loads): loaded at power-on, created erased as on a new chip if missing, "
                 "written through after every flash write (a link is followed, the file keeps its mode; a "
                 "read-only image is refused before the run)")
      ->option_text("FILE");
  app.add_option("--vcd", o.vcd_file, "write pins 6, 7, 8, 9, 10, 11 and 17 to this VCD file");
  // A start just below the wrap brings it into a short run: with 4294962296, millis() returns to 0
  // after 5 s of virtual time.
  app.add_option("--start-ms", o.start_ms, "value of millis() at power-on (it wraps after 2^32 ms, about 49.7 days)")
      ->capture_default_str();
  app.add_option("--timeline", o.timeline_file, "write the timeline to this file instead");
  app.add_option("--image", o.image,
                 "run this device image (ELF, e.g. build-target/korvalt.elf) instruction by instruction on an emulated "
                 "Cortex-M0+ against the same board models, instead of the host build of the firmware; a hard fault "
                 "stops the run with a 'fault:' line. An image linked above address 0 (build-target/korvalt-boot.elf, "
                 "at 0x2000) is entered as a bootloader leaves the chip: SP and PC from its own vector table, VTOR "
                 "still 0, PRIMASK set and SERCOM0's interrupt line enabled and pending")
      ->check(CLI::ExistingFile)
      ->option_text("FILE");
  // The list is stored without a check at this point, so a misspelt kind gets through the parser.
  app.add_option("--show", o.show,
                 "timeline kinds to show, comma-separated: serial, frames, config, pins, led, alarms, resets, "
                 "scenario, flash (the erases and page writes issued: shown only when named; default: every other kind; "
                 "the summary always)")
      ->option_text("KINDS");
  app.add_option("--trace", o.trace_file,
                 "write every processed sample to this CSV file: time, averaged X, Y, Z (g), the measure, both "
                 "thresholds, both alarm flags, the six output levels")
      ->option_text("FILE.csv");
  app.add_option("--plot", o.plot_file,
                 "draw the run into this picture (.png or .svg, by gnuplot): the measure and the signal against "
                 "both thresholds, alarm periods as bands, scenario events marked")
      ->option_text("FILE.png|svg");
  app.add_option("--seed", o.seed,
                 "seed of every random source (accelerometer noise, the bits a power cut leaves in flash)")
      ->capture_default_str();
  // The exit status text is built from kExitStatuses, so a status added to that table shows up in
  // the help without an edit here.
  app.footer(
      "Scenario events: send, read, write, mode, debug, rest, knock, noise, replay, fault accel-absent,\n"
      "fault accel-off-bus, fault bus-hang, fault flash-busy, fault flash-locked, fault flash-misaddressed,\n"
      "power-cut [nvm N], end;\n"
      "the format, with an example, is in README.md (\"Scenario files\").\n\n" +
      korvalt::cli::exit_status_text(korvalt::sim::kExitStatuses));
  korvalt::cli::add_completion_flag(app, "korvalt-sim");
  // A returned value ends the program with that status. Only past this line do the bound variables
  // and the options' counts hold what the user gave.
  if (const auto exit = korvalt::cli::parse_command_line(app, argc, argv, korvalt::sim::kExitBadInput)) return *exit;

  // IsMember has already limited the text to three words, so whatever is neither stdio nor pty is
  // "none".
  o.serial = serial == "stdio" ? SerialMode::Stdio : serial == "pty" ? SerialMode::Pty : SerialMode::None;
  // Testing the count lets "--until 0" through as a real end time, while without the option
  // o.until keeps its unset state and the end is worked out from the scenario or the input.
  if (until_opt->count() > 0) o.until = until;
  // Pacing is assigned only on request; otherwise the field keeps its initial value, so that the
  // default can depend on the serial mode. The exclusions above mean that at most one of these two
  // assignments happens.
  if (realtime_flag || pace->count() > 0) o.pacing = Pacing::Realtime;
  if (fast_flag) o.pacing = Pacing::Fast;
  return korvalt::sim::run_simulation(o);
}
