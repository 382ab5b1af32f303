// Bash completion of a tool, derived from its own command table (the CLI11
// App that parses its command line), so that it names exactly the commands
// and options --help shows: subcommands, each one's options and those of
// the tool that work after it, and the choices of options and arguments
// that take one of a fixed set. Other values complete as file names.
#pragma once

#include <string>

namespace CLI {
class App;
}

namespace korvalt::cli {

// The script for `tool`, to be sourced by bash (installed in
// share/bash-completion/completions/).
std::string bash_completion(const CLI::App& app, const std::string& tool);

// Adds the hidden --bash-completion flag that prints it; the build runs it.
void add_completion_flag(CLI::App& app, const std::string& tool);

}  // namespace korvalt::cli
