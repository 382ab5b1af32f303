// A tool's exit statuses as one table: --help prints it, the README shows it
// (a test compares the two), and the tool returns only what it lists.
#pragma once

#include <optional>
#include <span>
#include <string>

namespace CLI {
class App;
class ParseError;
}  // namespace CLI

namespace korvalt::cli {

struct ExitStatus {
  int code;
  const char* meaning;
};

// "Exit status:" and one line a code, for the end of --help.
std::string exit_status_text(std::span<const ExitStatus> table);

// Parses the command line; returns the status to exit with when the tool
// should not go on: 0 after --help or --version, `bad_input` for anything
// CLI11 refuses (its own codes, 100 and up, are nobody's table).
std::optional<int> parse_command_line(CLI::App& app, int argc, char** argv, int bad_input);

}  // namespace korvalt::cli
