/*
 * Copies each port's name, description and kind out of libserialport's list into strings of its
 * own, so that the list can be freed before the result is returned.
 */
#include "tools/ctl/port_list.h"

#include <libserialport.h>

#include <cstdio>

#include "tools/ctl/serial_port.h"

namespace korvalt::ctl {

namespace {

// libserialport gives null for a text the port does not have, and a std::string must not be built
// from null.
std::string text(const char* s) { return s != nullptr ? s : ""; }

std::string kind_of(sp_port* p) {
  switch (sp_get_port_transport(p)) {
    case SP_TRANSPORT_USB: {
      std::string kind = "USB";
      int vid = 0, pid = 0;
      if (sp_get_port_usb_vid_pid(p, &vid, &pid) == SP_OK) {
        // " 10c4:ea60" needs 10 characters and the terminator.
        char ids[16];
        std::snprintf(ids, sizeof ids, " %04x:%04x", vid, pid);
        kind += ids;
      }
      if (const auto maker = text(sp_get_port_usb_manufacturer(p)); !maker.empty()) kind += " " + maker;
      return kind;
    }
    case SP_TRANSPORT_BLUETOOTH:
      return "Bluetooth";
    default:
      return "native";
  }
}

}  // namespace

std::vector<PortInfo> serial_ports() {
  sp_port** list = nullptr;
  if (sp_list_ports(&list) != SP_OK) throw PortError("cannot list the serial ports (libserialport failed)");
  std::vector<PortInfo> out;
  // The list ends with a null pointer, not a count.
  for (sp_port** p = list; *p != nullptr; ++p)
    out.push_back({text(sp_get_port_name(*p)), text(sp_get_port_description(*p)), kind_of(*p)});
  sp_free_port_list(list);
  return out;
}

}  // namespace korvalt::ctl
