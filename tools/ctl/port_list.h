// The serial ports the system has, as libserialport lists them: USB
// adapters, on-board ports, Bluetooth serial links. Pseudo-terminals (the
// virtual device's among them) are not serial devices to it and never appear.
#pragma once

#include <string>
#include <vector>

namespace korvalt::ctl {

struct PortInfo {
  std::string name;         // the path to give --port
  std::string description;  // the adapter's product name, or the kernel's
  std::string kind;         // "USB 10c4:ea60 Silicon Labs", "native", "Bluetooth"
};

// Throws PortError when the system cannot be asked.
std::vector<PortInfo> serial_ports();

}  // namespace korvalt::ctl
