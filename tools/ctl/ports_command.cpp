// ports: the serial ports to choose --port from.
#include <algorithm>
#include <ostream>

#include "tools/ctl/commands.h"
#include "tools/ctl/port_list.h"

namespace korvalt::ctl {

int list_ports(Context& c) {
  const auto ports = serial_ports();
  if (ports.empty()) {
    c.out << "no serial ports found: plug the sensor's USB adapter in and try again\n";
  } else {
    // Start at the lengths of the headings "port" and "description", so that the columns fit them
    // when every entry is shorter.
    std::size_t name_width = 4, description_width = 11;
    for (const auto& p : ports) {
      name_width = std::max(name_width, p.name.size());
      description_width = std::max(description_width, p.description.size());
    }
    // The widths are maxima over the same strings, so the padding never falls below two spaces.
    // Next to /dev/ttyUSB0 (12), /dev/ttyS0 (10) gets 12 + 2 - 10 = 4.
    auto row = [&](const std::string& name, const std::string& description, const std::string& kind) {
      c.out << name << std::string(name_width + 2 - name.size(), ' ') << description
            << std::string(description_width + 2 - description.size(), ' ') << kind << "\n";
    };
    row("port", "description", "kind");
    for (const auto& p : ports) row(p.name, p.description, p.kind);
  }
  // The virtual device's port is a pseudo-terminal, which no system lists.
  c.out << "korvalt-sim's port is not listed: use the path it prints after 'serial:' (or its --pty-link)\n";
  // Finding no ports is an answer too, not a failure.
  return kExitDone;
}

}  // namespace korvalt::ctl
