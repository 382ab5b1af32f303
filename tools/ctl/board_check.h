// korvalt-ctl check: the bring-up and end-of-line check of one board, step
// by step in the order that locates a fault (the link first: without it
// nothing else can be seen), each step with its verdict and, when it fails,
// what to check on the board.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

#include "tools/ctl/commands.h"

namespace korvalt::ctl {

enum class Verdict { Pass, Fail, Skipped, NotRun };

struct StepResult {
  std::string step;    // "link", "identity", ...
  Verdict verdict = Verdict::NotRun;
  std::string detail;  // what was seen
  std::string check;   // on a failure: what to check on the board
};

struct CheckOptions {
  bool json = false;
  bool interactive = false;  // the technician confirms each output and LED step
  bool skip_power_cycle = false;
  std::istream* answers = nullptr;  // the technician's answers (interactive)
};

// Runs every step; the results in order, also those not run.
std::vector<StepResult> run_board_check(Context& c, const CheckOptions& options);

// The check as a command: one line a step (or JSON), exit 0 only when every
// step that ran passed.
int board_check(Context& c, const CheckOptions& options);

}  // namespace korvalt::ctl
