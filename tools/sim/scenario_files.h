// The files a scenario names, read when it is loaded: a missing or bad
// recording is refused before the run, with the scenario's line, not when
// its event comes.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "board/sim/parts/signal_recording.h"
#include "tools/sim/scenario.h"

namespace korvalt::sim {

// Recordings by the name a replay event gives.
using Recordings = std::map<std::string, std::shared_ptr<const board::sim::Recording>>;

// Reads every recording the scenario replays; names are relative to
// `folder` (the scenario file's). Throws ScenarioError "FILE:LINE: ...".
Recordings load_recordings(const Scenario& scenario, const std::filesystem::path& folder);

}  // namespace korvalt::sim
