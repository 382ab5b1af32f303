// Scenario files: what happens to the virtual device and when. One event a
// line, "TIME COMMAND ARGUMENTS", the time in virtual seconds from power-on,
// '#' starting a comment. The README lists the commands.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "board/sim/host/timing.h"

namespace korvalt::sim {

enum class EventKind {
  Send,            // raw bytes from the PC
  Read,            // read request: address, count
  Write,           // write request: address, bytes
  Mode,            // mode control request: subcommand, argument
  Debug,           // the "@DBG" toggle with CR LF
  Rest,            // the accelerometer at rest, 1 g on an axis
  Knock,           // a pulse on an axis
  Noise,           // seeded noise on every axis (sigma 0: none)
  Replay,          // a recording from a file, from now on
  FaultAccelAbsent,  // no acknowledge from the accelerometer for a while
  FaultAccelOffBus,  // the same, with the part still driving INT1
  FaultBusHang,    // the accelerometer holds the bus from now on
  FaultFlashBusy,  // the flash controller never reports ready again (until a power cut)
  FaultFlashLocked,  // the flash's data area locked from now on
  FaultFlashMisaddressed,  // the data area's erases and page writes land elsewhere from now on
  FaultWithhold,   // a hardware flag never reports from now on (until a power cut)
  FaultUartErrorStuck,  // Serial1's framing error bit set and deaf to its clear (until the USART's reset)
  PowerCut,        // supply off and on again
  PowerCutNvm,     // supply cut at the n-th flash operation from now on
  End,             // the end of the run
};

enum class KnockShape { Square, HalfSine };

struct ScenarioEvent {
  board::sim::Cycles time = 0;
  int line = 0;  // in its file, for messages
  EventKind kind = EventKind::End;
  std::vector<std::uint8_t> bytes;  // send, write
  std::uint32_t address = 0;        // read, write
  unsigned count = 0;               // read: bytes; power-cut nvm: operation number; withhold: the flag
  unsigned subcommand = 0;          // mode
  unsigned argument = 0;            // mode
  char axis = 'z';                  // rest, knock: 'x', 'y' or 'z'
  double peak_g = 0;                // knock
  double duration_ms = 0;           // knock
  KnockShape shape = KnockShape::Square;
  double sigma_g = 0;               // noise
  double seconds = 0;               // fault accel-absent, accel-off-bus
  std::string file;                 // replay (as written, relative to the scenario's folder)
  std::string text;                 // the line as written, without the comment
};

struct Scenario {
  std::string name;  // the file, or "built-in demonstration"
  std::vector<ScenarioEvent> events;  // in time order
  // The time of "end", else the last event's time.
  board::sim::Cycles end() const;
};

// "FILE:LINE: what is wrong".
class ScenarioError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Parses scenario text; `name` names it in error messages.
Scenario parse_scenario(std::string_view text, const std::string& name);
Scenario load_scenario(const std::string& path);

// The mode control subcommands by name: select, quick-test, outputs, led,
// stream.
struct ModeName {
  std::string_view name;
  unsigned subcommand;
};
const std::vector<ModeName>& mode_names();

}  // namespace korvalt::sim
