// korvalt-ctl: commissioning a Korvalt impact sensor from a PC over its
// serial link, by setting names and in the units a person uses.
#include <CLI/CLI.hpp>
#include <unistd.h>

#include <iostream>
#include <memory>

#include "tools/cli/bash_completion.h"
#include "tools/cli/version.h"
#include "tools/ctl/backup_file.h"
#include "tools/ctl/board_check.h"
#include "tools/ctl/commands.h"
#include "tools/ctl/serve/serve.h"
#include "tools/ctl/setting_values.h"

namespace {

using namespace korvalt::ctl;

// Said while the link waits out the silence the device needs.
void wait_notice(bool tty, const std::optional<std::string>& why) {
  // An empty why means the wait is over. On a terminal the notice has no newline, so it stays on
  // one line that the next carriage return overwrites; in a log each wait gets a line of its own.
  if (why) {
    std::cerr << (tty ? "\r" : "") << "waiting 3 s: " << *why << (tty ? "..." : "\n") << std::flush;
  } else if (tty) {
    // Erases the notice so that the command's next output starts on an empty line. Without a
    // terminal there is nothing to erase, since the notice already ended its line.
    std::cerr << "\r\033[K" << std::flush;
  }
}

}  // namespace

// Binds every option to a local variable, parses the line once, and hands the variables to the
// single command chosen. Commands share some of them: file serves backup, restore and record,
// while word serves mode, quick-test, stream and debug. That works only because at most one
// subcommand is accepted per run. The exit status comes from the command, from the exception it
// threw, or from settling the link afterwards.
int main(int argc, char** argv) {
  CLI::App app{
      "korvalt-ctl: commission a Korvalt impact sensor over its serial link (38400 8N1).\n"
      "Settings by name in g, ms, s, on/off; backup and restore; modes, outputs and LED; the\n"
      "debug text; watching and recording the device. Without a command: show.",
      "korvalt-ctl"};
  app.set_help_all_flag("--help-all", "every command's options");
  app.set_version_flag("--version", korvalt::cli::version_of("korvalt-ctl"));
  // --port and the rest of these go anywhere on the line, after the command too.
  app.fallthrough();
  // May stay empty here: open_serial_port refuses an empty path, so a command that never opens the
  // link, such as ports, runs without one.
  std::string port_path;
  app.add_option("--port", port_path,
                 "the sensor's serial port (or KORVALT_PORT): /dev/ttyUSB0, /dev/ttyS0, or the /dev/pts/N that korvalt-sim "
                 "prints")
      ->envname("KORVALT_PORT")
      ->option_text("DEV");
  // The lower limit of 1 means that the waits can be shortened but never stretched. At a pace of
  // 10, three seconds of device time pass in 0.3 s.
  double pace = 1;
  app.add_option("--pace", pace,
                 "the device's clock runs this many times wall time (the virtual device with korvalt-sim --pace X): "
                 "the link's waits are the device's time divided by it")
      ->check(CLI::Range(1.0, 100.0))
      ->option_text("X");

  auto* show = app.add_subcommand("show", "every setting: value, accepted range, address and stored bytes");
  bool json = false;
  show->add_flag("--json", json, "as JSON, for scripts");

  auto* get = app.add_subcommand("get", "the values of the named settings, as NAME=VALUE");
  std::vector<std::string> names;
  get->add_option("NAME", names, "setting names (korvalt-ctl show lists them)")->required();

  auto* set = app.add_subcommand("set", "write settings: NAME=VALUE..., checked against what the device accepts, "
                                        "read back and verified");
  std::vector<std::string> assignments;
  // Both flags are shared. force lets set send a value the device does not accept, and lets backup
  // replace a file; dry_run belongs to set, defaults and restore.
  bool force = false, dry_run = false;
  set->add_option("NAME=VALUE", assignments,
                  "for example light_threshold=3.5 light_delay=50 severe_enable=off impact_axis=z sample_count=15")
      ->required();
  set->add_flag("--force", force, "send a value the device does not accept (it repairs it; the repair is reported)");
  set->add_flag("--dry-run", dry_run, "print the bytes that would be written and send nothing");

  auto* defaults = app.add_subcommand("defaults", "write the first-start values of every setting");
  defaults->add_flag("--dry-run", dry_run, "print the bytes that would be written and send nothing");

  std::string file;
  auto* backup = app.add_subcommand("backup", "save the settings by name and the whole 1024-byte store to a JSON file");
  backup->add_option("FILE", file, "the backup file to write")->required();
  backup->add_flag("--force", force, "replace FILE if it exists");
  auto* restore = app.add_subcommand("restore", "write a backup back: shows the differences, writes them (the store "
                                                "first, the settings last), verifies all 1024 bytes; stopped, it says "
                                                "what it wrote, and run again it finishes");
  // ExistingFile is checked while the line is parsed, so a mistyped name ends the run before the
  // port is opened.
  restore->add_option("FILE", file, "a file written by korvalt-ctl backup")->required()->check(CLI::ExistingFile);
  restore->add_flag("--dry-run", dry_run, "print the bytes that would be written and send nothing");

  std::string word;
  int number = 0;
  auto* mode = app.add_subcommand("mode", "select normal, test (quick output test) or diagnostic (every sample in g)");
  // The word is checked during parsing too, so select_mode gets one of these three from here. The
  // serve routes call the same function without this check.
  mode->add_option("MODE", word, "normal|test|diagnostic")->required()->check(CLI::IsMember({"normal", "test", "diagnostic"}));
  auto* quick = app.add_subcommand("quick-test", "start or stop the quick walk through the outputs and LED");
  quick->add_option("ACTION", word, "start|stop")->required()->check(CLI::IsMember({"start", "stop"}));
  auto* outputs = app.add_subcommand("outputs", "switch one output on by hand (1 light, 2 severe, 3 permanent tilt, "
                                                "4 rocking tilt), 0 all off");
  outputs->add_option("N", number, "0..4")->required()->check(CLI::Range(0, 4));
  auto* led = app.add_subcommand("led", "set the status LED pattern by hand");
  led->add_option("N", number, "0..3")->required()->check(CLI::Range(0, 3));
  auto* stream = app.add_subcommand("stream", "the accelerometer test stream (a raw sample line each second in test mode)");
  stream->add_option("STATE", word, "on|off")->required()->check(CLI::IsMember({"on", "off"}));
  auto* debug = app.add_subcommand("debug", "the device's debug text (detections, alarm ends, a status block each second)");
  debug->add_option("STATE", word, "on|off")->required()->check(CLI::IsMember({"on", "off"}));

  auto* ports = app.add_subcommand("ports", "list the serial ports to choose --port from (korvalt-sim's is not among "
                                            "them: it prints its own)");

  // Left empty without --seconds, which monitor takes as no time limit; a default number here
  // would end every run.
  std::optional<double> seconds;
  auto* monitor_cmd = app.add_subcommand("monitor", "print what the device sends, decoded, with host times (Ctrl-C ends)");
  monitor_cmd->add_option("--seconds", seconds, "stop after this many seconds")->check(CLI::PositiveNumber);
  auto* record_cmd = app.add_subcommand("record", "record the diagnostic stream in g to a CSV file (diagnostic mode on, "
                                                  "then back to normal)");
  double record_seconds = 10;
  std::optional<std::string> plot;
  record_cmd->add_option("FILE", file, "the CSV file: time_s,x_g,y_g,z_g,magnitude_g")->required();
  record_cmd->add_option("--seconds", record_seconds, "how long")->check(CLI::PositiveNumber)->capture_default_str();
  record_cmd->add_option("--plot", plot, "also draw it: the three axes and the magnitude against time with both "
                                         "thresholds, FILE.png or FILE.svg");

  CheckOptions check_options;
  auto* check = app.add_subcommand("check", "bring-up and end-of-line check of one board: link, identity, settings, "
                                            "accelerometer, outputs and LED, debug, a scratch byte, a power cycle");
  check->add_flag("--json", check_options.json, "the results as JSON, for a test station");
  check->add_flag("--interactive", check_options.interactive, "confirm each output and LED step at the board");
  check->add_flag("--skip-power-cycle", check_options.skip_power_cycle, "leave out the power cycle");

  // Only --listen and --open are bound here. The port comes from the shared --port option and is
  // copied in after parsing.
  serve::ServeOptions serve_options;
  auto* serve_cmd = app.add_subcommand("serve", "the commissioning page: a local web server on this link (prints its "
                                                "address with a token; Ctrl-C stops it)");
  serve_cmd->add_option("--listen", serve_options.listen, "where to listen (default 127.0.0.1:8080; port 0: a free one, printed); an address "
                                                          "other than loopback lets other machines reach the page")
      ->option_text("ADDRESS:PORT")
      ->capture_default_str();
  serve_cmd->add_flag("--open", serve_options.open, "open the page in the desktop's browser");

  // The lower limit of 0 allows a bare korvalt-ctl, which ends in the last branch of the dispatch
  // and shows the settings. Raising the upper limit would let two commands overwrite each other's
  // shared variables.
  app.require_subcommand(0, 1);
  app.footer(
      "Settings: sample_count 5|10|15, impact_axis x|y|z|magnitude, *_enable and *_invert on|off,\n"
      "thresholds in g with one decimal, delays in ms, alarm times in s.\n\n" +
      korvalt::cli::exit_status_text(kExitStatuses));
  korvalt::cli::add_completion_flag(app, "korvalt-ctl");
  // A value here is the exit status of a run that ends with parsing; an empty result means that
  // the options are filled and the command can start.
  if (const auto exit = korvalt::cli::parse_command_line(app, argc, argv, kExitBadInput)) return *exit;

  // serve gets the path of the port rather than the lazily opened link below, so it has to branch
  // off before the Context is built, and its result is returned without the settling step.
  if (*serve_cmd) {
    serve_options.port = port_path;
    return serve::serve(serve_options, std::cout, std::cerr);
  }

  // Asks about the error stream because the wait notices go there: with the output redirected to a
  // file, a person at the terminal still sees them.
  const bool tty = ::isatty(STDERR_FILENO) != 0;
  // The order of these two matters: link is destroyed first, before the port it was built on.
  std::unique_ptr<SerialPort> port;
  std::unique_ptr<DeviceLink> link;
  // The port is opened the first time a command asks for the link, and later calls get the same
  // one. If opening throws, link stays null and the settling step is skipped. The lambda refers to
  // port, link, port_path and pace, so these must outlive the Context.
  Context c{[&]() -> DeviceLink& {
              if (!link) {
                port = open_serial_port(port_path);
                link = std::make_unique<DeviceLink>(*port, LinkTiming::paced(pace));
                link->on_wait([tty](const std::optional<std::string>& why) { wait_notice(tty, why); });
              }
              return *link;
            },
            std::cout, std::cerr, tty};

  int status = kExitDone;
  // The handlers go from specific to general. PortError is a std::runtime_error, so with the
  // std::exception handler first a missing port would end as kExitNotDone instead of kExitNoPort.
  try {
    // A subcommand tests true when it was named on the line. The final else serves both show and a
    // line without a command, where json keeps its default of false.
    if (*get) status = get_settings(c, names);
    else if (*set) status = set_settings(c, assignments, force, dry_run);
    else if (*defaults) status = write_defaults(c, dry_run);
    else if (*backup) status = backup_store(c, file, force);
    else if (*restore) status = restore_store(c, file, dry_run);
    else if (*mode) status = select_mode(c, word);
    else if (*quick) status = quick_test(c, word);
    else if (*outputs) status = set_outputs(c, number);
    else if (*led) status = set_led(c, number);
    else if (*stream) status = accelerometer_stream(c, word);
    else if (*debug) status = set_debug(c, word);
    else if (*ports) status = list_ports(c);
    else if (*monitor_cmd) status = monitor(c, seconds);
    else if (*check) {
      check_options.answers = &std::cin;
      status = board_check(c, check_options);
    } else if (*record_cmd) status = record(c, file, record_seconds, plot ? std::optional<std::filesystem::path>(*plot) : std::nullopt);
    else status = show_settings(c, json);
  } catch (const ValueError& e) {
    std::cerr << "korvalt-ctl: " << e.what() << "\n";
    status = kExitBadInput;
  } catch (const BackupError& e) {
    std::cerr << "korvalt-ctl: " << e.what() << "\n";
    status = kExitBadInput;
  } catch (const PortError& e) {
    std::cerr << "korvalt-ctl: " << e.what() << "\n";
    status = kExitNoPort;
  } catch (const std::exception& e) {
    std::cerr << "korvalt-ctl: " << e.what() << "\n";
    status = kExitNotDone;
  }
  // The next program on the port must find the device's buffer empty. A
  // port lost meanwhile is an error of the command, not a footnote.
  try {
    // Runs after a failed command as well, since that one may also have left bytes with the
    // device. A null link means that nothing was ever sent.
    if (link) link->settle();
  } catch (const std::exception& e) {
    std::cerr << "korvalt-ctl: " << e.what() << "\n";
    // The first failure decides the exit status: after kExitBadInput, a port lost here is printed
    // but does not replace it. One handler catches both kinds of error, so the cast tells a port
    // error from the rest.
    if (status == kExitDone) status = dynamic_cast<const PortError*>(&e) ? kExitNoPort : kExitNotDone;
  }
  return status;
}
