/*
 * Formats a tool's exit status table for its help text and reduces CLI11's parse outcomes to that
 * tool's own statuses.
 */
#include "tools/cli/exit_statuses.h"

#include <CLI/CLI.hpp>

namespace korvalt::cli {

std::string exit_status_text(std::span<const ExitStatus> table) {
  std::string out = "Exit status:";
  for (const auto& s : table) out += "\n  " + std::to_string(s.code) + "  " + s.meaning;
  return out;
}

std::optional<int> parse_command_line(CLI::App& app, int argc, char** argv, int bad_input) {
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // exit() also prints the help or error text.
    return app.exit(e) == 0 ? 0 : bad_input;
  }
  return std::nullopt;
}

}  // namespace korvalt::cli
