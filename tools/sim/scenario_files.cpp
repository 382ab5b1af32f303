/*
 * Loads the recordings that a scenario's replay events name, each file once however often it is
 * replayed, keyed by its name as written.
 */
#include "tools/sim/scenario_files.h"

#include "board/sim/parts/recording_reader.h"

namespace korvalt::sim {

Recordings load_recordings(const Scenario& scenario, const std::filesystem::path& folder) {
  Recordings out;
  for (const auto& e : scenario.events) {
    if (e.kind != EventKind::Replay || out.count(e.file) != 0) continue;
    try {
      out[e.file] = std::make_shared<const board::sim::Recording>(board::sim::read_recording(folder / e.file));
    } catch (const std::exception& error) {
      // Rethrown with the scenario's name and line, so the message points at the replay event.
      throw ScenarioError(scenario.name + ":" + std::to_string(e.line) + ": replay " + e.file + ": " + error.what());
    }
  }
  return out;
}

}  // namespace korvalt::sim
