// korvalt-ctl's verdict on a stored value against what the firmware's load
// does with it: for every setting and every value of each of its bytes, the
// tool's "accepted" must be a value the load keeps, and its "it would keep
// X instead" the value the load repairs it to. The tool checks values
// before it sends them, so a range that differs from the firmware's either
// refuses what the device takes or lets through what it silently replaces.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "board/sim/host/virtual_device.h"
#include "firmware/eeprom_flash.h"
#include "firmware/procesado.h"
#include "tests/support/stored_area.h"
#include "tools/ctl/setting_values.h"
#include "tools/protocol/config_map.h"

namespace {

namespace ctl = korvalt::ctl;
namespace proto = korvalt::protocol;
using Bytes = std::vector<std::uint8_t>;

// What the tool says the device holds after loading `stored`.
std::uint16_t tool_verdict(const proto::Setting& s, std::uint16_t stored) {
  return ctl::accepts(s, stored) ? stored : s.repair.value_or(s.first_start);
}

// The stored numbers to try: every value of a one-byte setting; for a
// two-byte one every high byte beside the first start's low byte, and every
// low byte beside the high byte of the largest accepted value (so that the
// limit between kept and repaired is among them).
std::vector<std::uint16_t> values_to_try(const proto::Setting& s) {
  std::vector<std::uint16_t> out;
  if (s.width == 1) {
    for (unsigned b = 0; b < 256; ++b) out.push_back(static_cast<std::uint16_t>(b));
    return out;
  }
  const unsigned high_of_limit = s.accepted ? s.accepted->max >> 8 : 0;
  for (unsigned b = 0; b < 256; ++b) out.push_back(static_cast<std::uint16_t>(b << 8 | (s.first_start & 0xFF)));
  for (unsigned b = 0; b < 256; ++b) out.push_back(static_cast<std::uint16_t>(high_of_limit << 8 | b));
  return out;
}

TEST(CtlRanges, TheToolsVerdictOnEveryStoredValueIsWhatTheFirmwaresLoadKeeps) {
  const Bytes first_start = proto::first_start_block();
  board::sim::VirtualDevice device;
  device.set_flash_area(korvalt_test::committed_area(first_start));
  for (const auto& s : proto::settings()) {
    SCOPED_TRACE(std::string(s.key));
    for (const std::uint16_t stored : values_to_try(s)) {
      // The RAM image of the store with this one setting changed: the load
      // reads it there and repairs it, and a save writes the repair back.
      Bytes block = first_start;
      ctl::store_into(s, stored, block);
      for (std::size_t a = 0; a < block.size(); ++a) EEPROM.update(static_cast<int>(a), block[a]);
      cargar_estructuras_configuracion();
      Bytes kept(block.size());
      for (std::size_t a = 0; a < kept.size(); ++a) kept[a] = EEPROM.read(static_cast<int>(a));

      Bytes expected = first_start;
      ctl::store_into(s, tool_verdict(s, stored), expected);
      ASSERT_EQ(kept, expected) << "stored " << stored << ": the tool says "
                                << (ctl::accepts(s, stored) ? "accepted" : "repaired to " + ctl::format_value(s, tool_verdict(s, stored)));
    }
  }
}

}  // namespace
