/*
 * Each getter hands one template both the symbol name and the host build's global, and the
 * template picks the source. Nothing is cached, so every call gives the value of that moment.
 */
#include "tools/sim/firmware_view.h"

#include <cstddef>

#include "firmware/globals.h"

namespace korvalt::sim {

namespace {

// A variable of the image, or the host's own when no image runs.
template <typename T>
T read(const board::sim::VirtualDevice& device, const char* symbol, std::size_t offset, const T& host) {
  // The type is deduced from the host variable and sets how many bytes are requested from the
  // image, so both builds must agree on its size.
  if (!device.runs_image()) return host;
  T v{};
  device.image_read(symbol, offset, &v, sizeof v);
  return v;
}

}  // namespace

// Only the value 1 counts as an alarm; any other number reads as none.
bool FirmwareView::light_alarm() const { return read(device_, "cimpacto_leve", 0, cimpacto_leve) == 1; }
bool FirmwareView::severe_alarm() const { return read(device_, "cimpacto_grave", 0, cimpacto_grave) == 1; }

std::array<float, 3> FirmwareView::light_values() const {
  return read(device_, "fvalores_leve", 0, std::array<float, 3>{fvalores_leve[0], fvalores_leve[1], fvalores_leve[2]});
}

std::array<float, 3> FirmwareView::severe_values() const {
  return read(device_, "fvalores_grave", 0,
              std::array<float, 3>{fvalores_grave[0], fvalores_grave[1], fvalores_grave[2]});
}

float FirmwareView::measure() const { return read(device_, "fmedida", 0, fmedida); }

float FirmwareView::light_threshold() const {
  // The symbol names the whole record, so the field's offset has to be added.
  return read(device_, "config_impacto", offsetof(stconfig_impacto, fumbral_impacto_leve),
              config_impacto.fumbral_impacto_leve);
}

float FirmwareView::severe_threshold() const {
  return read(device_, "config_impacto", offsetof(stconfig_impacto, fumbral_impacto_grave),
              config_impacto.fumbral_impacto_grave);
}

}  // namespace korvalt::sim
