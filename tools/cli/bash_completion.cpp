/*
 * Walks a CLI11 command table and builds the text of one bash function plus the `complete` line
 * that registers it. Names and choices are first gathered into sets and a map, which sorts them
 * and folds duplicates, and the script is then put together from these. When the script runs, the
 * word before the cursor is tried first as an option awaiting a value; failing that, the
 * subcommand found earlier on the line selects the word list. The hidden flag prints the script
 * from inside parsing.
 */
#include "tools/cli/bash_completion.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <iostream>
#include <map>
#include <set>
#include <vector>

namespace korvalt::cli {

namespace {

// What --help shows of an option: hidden ones (no group) are left out.
bool shown(const CLI::Option* o) { return !o->get_group().empty(); }

// The fixed set an option or argument takes, from its checks as --help
// prints them ("TEXT:{normal,test,diagnostic}"); empty when it takes any.
std::vector<std::string> choices_of(const CLI::Option* o) {
  const std::string type = o->get_type_name();
  const auto open = type.find('{'), close = type.find('}');
  if (open == std::string::npos || close == std::string::npos || close < open) return {};
  std::vector<std::string> out;
  std::string item;
  for (char ch : type.substr(open + 1, close - open - 1)) {
    if (ch == ',') {
      out.push_back(item);
      item.clear();
    } else {
      item += ch;
    }
  }
  // No comma follows the last item: for "{a,b}" the loop has pushed a, and b is still held in
  // item.
  out.push_back(item);
  return out;
}

std::vector<std::string> option_names(const CLI::Option* o) {
  std::vector<std::string> out;
  for (const auto& s : o->get_snames()) out.push_back("-" + s);
  for (const auto& l : o->get_lnames()) out.push_back("--" + l);
  return out;
}

// The words worth offering in one command's context.
std::set<std::string> words_of(const CLI::App& app, bool with_subcommands) {
  std::set<std::string> words;
  for (const auto* o : app.get_options(shown)) {
    if (o->get_positional()) {
      for (const auto& c : choices_of(o)) words.insert(c);
    } else {
      for (const auto& n : option_names(o)) words.insert(n);
    }
  }
  if (with_subcommands)
    for (const auto* s : app.get_subcommands([](const CLI::App*) { return true; })) words.insert(s->get_name());
  return words;
}

std::string joined(const std::set<std::string>& words) {
  std::string out;
  for (const auto& w : words) out += (out.empty() ? "" : " ") + w;
  return out;
}

}  // namespace

std::string bash_completion(const CLI::App& app, const std::string& tool) {
  // The tool "korvalt-sim" gets the function _korvalt_sim.
  std::string function = "_" + tool;
  std::replace(function.begin(), function.end(), '-', '_');
  const auto subcommands = app.get_subcommands([](const CLI::App*) { return true; });

  // Options that take a value, by name, with their choices if fixed.
  std::map<std::string, std::set<std::string>> values;
  auto note_values = [&](const CLI::App& a) {
    for (const auto* o : a.get_options(shown)) {
      // A positional has no name to look for before the cursor, and a flag takes no value, so the
      // word after it completes as usual.
      if (o->get_positional() || o->get_items_expected_max() == 0) continue;
      for (const auto& n : option_names(o))
        for (const auto& c : choices_of(o)) values[n].insert(c);
      // Keeps a set already filled and adds an empty one otherwise; the empty set later selects
      // the file name branch. A name shared by several commands gathers the choices of all of
      // them.
      for (const auto& n : option_names(o)) values.try_emplace(n);
    }
  };
  note_values(app);
  for (const auto* s : subcommands) note_values(*s);

  const auto top = words_of(app, true);
  // The tool's options that are also taken after a subcommand.
  std::set<std::string> inherited;
  // Without fallthrough CLI11 does not hand a subcommand's unmatched options back to the tool, so
  // they are not offered there.
  if (app.get_fallthrough())
    for (const auto* o : app.get_options(shown))
      if (!o->get_positional())
        for (const auto& n : option_names(o)) inherited.insert(n);

  std::string s = "# bash completion of " + tool + ", written by " + tool +
                  " --bash-completion from its command table\n" + function + "() {\n" +
                  "  local cur=\"${COMP_WORDS[COMP_CWORD]}\" prev=\"${COMP_WORDS[COMP_CWORD-1]}\" command=\"\" i\n";
  if (!subcommands.empty()) {
    std::set<std::string> names;
    for (const auto* c : subcommands) names.insert(c->get_name());
    std::string alternatives;
    for (const auto& n : names) alternatives += (alternatives.empty() ? "" : "|") + n;
    // Stops short of the word being completed, so a half-typed subcommand does not count as
    // chosen; the first match wins.
    s += "  for ((i = 1; i < COMP_CWORD; i++)); do\n"
         "    case \"${COMP_WORDS[i]}\" in\n"
         "      " + alternatives + ") command=\"${COMP_WORDS[i]}\"; break ;;\n"
         "    esac\n"
         "  done\n";
  }
  s += "  case \"$prev\" in\n";
  for (const auto& [name, choices] : values) {
    // Returning with no matches lets `-o default` in the registration complete file names.
    if (choices.empty()) s += "    " + name + ") return ;;  # a value: file names\n";
    else s += "    " + name + ") COMPREPLY=($(compgen -W \"" + joined(choices) + "\" -- \"$cur\")); return ;;\n";
  }
  s += "  esac\n  local words\n  case \"$command\" in\n";
  s += "    \"\") words=\"" + joined(top) + "\" ;;\n";
  for (const auto* c : subcommands) {
    auto words = words_of(*c, false);
    words.insert(inherited.begin(), inherited.end());
    s += "    " + c->get_name() + ") words=\"" + joined(words) + "\" ;;\n";
  }
  s += "  esac\n  COMPREPLY=($(compgen -W \"$words\" -- \"$cur\"))\n}\n";
  s += "complete -o default -F " + function + " " + tool + "\n";
  return s;
}

void add_completion_flag(CLI::App& app, const std::string& tool) {
  // Hidden (no group): for the build, which installs its output.
  app.add_flag_callback(
         "--bash-completion",
         [&app, tool] {
           std::cout << bash_completion(app, tool);
           // Success is a ParseError with code 0, so parse_command_line() returns 0 and the tool
           // goes no further.
           throw CLI::Success();
         },
         "print the bash completion script")
      ->group("");
}

}  // namespace korvalt::cli
