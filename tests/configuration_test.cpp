// The configuration in the emulated EEPROM on a booting device: first-start
// defaults on a blank image, validation and repair on every load, the debug
// printout, and saves that write flash only for a changed byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "board/sim/host/virtual_device.h"
#include "tests/support/stored_area.h"
#include "firmware/eeprom_flash.h"
#include "firmware/globals.h"
#include "firmware/procesado.h"

namespace {

using board::sim::VirtualDevice;
using Bytes = std::vector<std::uint8_t>;

// The store fills addresses 0 to 1023. The first-start test finds eight more bytes at 1024 to 1031
// and expects 0xFF from there to the end.
constexpr std::size_t kArea = 1280;
// Thresholds are stored in tenths of a g and delays with the high byte first, so 30 is 3.0 g and
// the pair 0, 100 is 100 ms. The tilt part starts at address 14 with axis 2 and holds the
// threshold 45 at address 16.
const Bytes kFirstStart = {1, 3, 1, 30, 0, 100, 10, 0, 1, 50, 0, 100, 10, 0, 2, 0, 45, 0, 100, 0, 0};
// A user's configuration: 15 samples, axis Y, light alarm off, 2.5 g,
// 500 ms, 20 s, inverted; severe 8.0 g, 1000 ms, 30 s, inverted; the tilt
// bytes as a PC wrote them.
const Bytes kUser = {2, 1, 0, 25, 0x01, 0xF4, 20, 1, 1, 80, 0x03, 0xE8, 30, 1, 9, 9, 9, 9, 9, 9, 9};

using korvalt_test::committed_area;

Bytes first_21(const VirtualDevice& device) { return {korvalt_test::primary_area(device).begin(), korvalt_test::primary_area(device).begin() + 21}; }

// The load under test happens during this run, so the flash image must be set before the call.
void boot(VirtualDevice& device) { device.run_for(0.3); }

auto settings() {
  // The values are listed in the order of their addresses, 0 to 13, and the tuple copies them, so
  // a result stays as it was when a later load changes the firmware's globals.
  const auto& c = config_impacto;
  return std::tuple(cmuestras_filtro, c.ceje, c.cenable_leve, c.fumbral_impacto_leve, c.iretardo_impacto_leve,
                    c.ctiempo_alarma_impacto_leve, c.cinvertir_leve, c.cenable_grave, c.fumbral_impacto_grave,
                    c.iretardo_impacto_grave, c.ctiempo_alarma_impacto_grave, c.cinvertir_grave);
}

::testing::AssertionResult settings_in_range() {
  const auto& c = config_impacto;
  const bool ok = (cmuestras_filtro == 5 || cmuestras_filtro == 10 || cmuestras_filtro == 15) && c.ceje <= 3 &&
                  c.cenable_leve <= 1 && c.fumbral_impacto_leve > 0.0f && c.fumbral_impacto_leve <= 15.9f &&
                  c.iretardo_impacto_leve <= 9999 && c.ctiempo_alarma_impacto_leve >= 1 &&
                  c.ctiempo_alarma_impacto_leve <= 99 && c.cinvertir_leve <= 1 && c.cenable_grave <= 1 &&
                  c.fumbral_impacto_grave > 2.0f && c.fumbral_impacto_grave <= 15.9f &&
                  c.iretardo_impacto_grave <= 9999 && c.ctiempo_alarma_impacto_grave >= 1 &&
                  c.ctiempo_alarma_impacto_grave <= 99 && c.cinvertir_grave <= 1;
  if (ok) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "a setting out of range";
}

// ---- First start -----------------------------------------------------------

struct BlankCase {
  const char* name;
  Bytes area;
  std::uint64_t operations;  // of the one commit: the rows and pages that change in each area
};

Bytes mixed_blank() {
  Bytes area(kArea);
  // The remainder repeats every five bytes as 0, 2, 4, 1, 3, which gives FF 00 00 FF 00. Neither
  // value fills the image, so a blank check that asks for one uniform value would fail here.
  for (std::size_t i = 0; i < kArea; ++i) area[i] = (i * 37 % 5) < 2 ? 0xFF : 0x00;
  return area;
}

// GoogleTest finds this overload by the argument's type and prints the name in place of a dump of
// all 1280 bytes.
void PrintTo(const BlankCase& c, std::ostream* os) { *os << c.name; }

class FirstStart : public testing::TestWithParam<BlankCase> {};

TEST_P(FirstStart, WritesTheFirstStartImageAndLoadsItWithoutRepair) {
  VirtualDevice device;
  device.set_flash_area(GetParam().area);
  boot(device);
  const auto flash = korvalt_test::primary_area(device);
  EXPECT_EQ(first_21(device), kFirstStart);
  const Bytes tail(flash.begin() + 1024, flash.begin() + 1032);
  const Bytes reserved(GetParam().area.begin() + 1025, GetParam().area.begin() + 1028);
  EXPECT_EQ(tail, (Bytes{1, reserved[0], reserved[1], reserved[2], 0x55, 0xDA, 0xBA, 0x00}));
  EXPECT_TRUE(std::all_of(flash.begin() + 1032, flash.end(), [](auto b) { return b == 0xFF; }));
  EXPECT_TRUE(std::equal(flash.begin() + 21, flash.begin() + 1024, GetParam().area.begin() + 21))
      << "addresses 21 to 1023 keep their blank content";
  EXPECT_EQ(device.flash_commands().operations(), GetParam().operations)
      << "one commit, both areas: the load repaired nothing";
  EXPECT_EQ(settings(), std::tuple(uint8_t{10}, uint8_t{3}, uint8_t{1}, 3.0f, uint16_t{100}, uint8_t{10},
                                   uint8_t{0}, uint8_t{1}, 5.0f, uint16_t{100}, uint8_t{10}, uint8_t{0}));
  EXPECT_EQ(config_inclinacion.ceje, 2);
  EXPECT_EQ(config_inclinacion.cumbral_permanente, 45);
  EXPECT_EQ(config_inclinacion.iretardo_permanente, 100);
}

INSTANTIATE_TEST_SUITE_P(Blank, FirstStart,
                         // The primary as given, the copy erased: the copy is written whole
                         // where the image's zeros must be programmed (5 erases, 17 pages),
                         // else its first and last rows (2 erases, 2 pages); of the primary
                         // the first and last rows (2 erases, 5 or 2 pages).
                         testing::Values(BlankCase{"AllZero", Bytes(kArea, 0x00), 29},
                                         BlankCase{"AllErased", Bytes(kArea, 0xFF), 8},
                                         BlankCase{"Mixed", mixed_blank(), 29}),
                         [](const auto& info) { return std::string(info.param.name); });

// The blank check covers the whole store and not just the settings: a single 0x01 at the last
// address makes the image count as used. The load then replaces only the zeros it cannot accept,
// the thresholds with 30 and 50 and the alarm times with 10. Zero is valid for the sample code,
// the axis, the enables and the delays, so those stay.
TEST(Configuration, OneNonBlankByteEvenAt1023MeansNoDefaults) {
  VirtualDevice device;
  Bytes area(kArea, 0x00);
  area[1023] = 0x01;
  device.set_flash_area(area);
  boot(device);
  // The zero settings are loaded and repaired one by one; nothing else.
  EXPECT_EQ(first_21(device), (Bytes{0, 0, 0, 30, 0, 0, 10, 0, 0, 50, 0, 0, 10, 0, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(korvalt_test::primary_area(device)[1023], 0x01);
  // Code 0 means 5 samples. The defaults would have given 10, so this shows that the stored zero
  // was used.
  EXPECT_EQ(cmuestras_filtro, 5);
  EXPECT_EQ(config_impacto.ceje, 0);
}

// ---- Validation and repair ----------------------------------------------------

// The value in memory of the setting stored at `address`.
double loaded(int address) {
  const auto& c = config_impacto;
  // Addresses 5 and 11 have no case because they are the low bytes of the delays that start at 4
  // and 10.
  switch (address) {
    case 0: return cmuestras_filtro;
    case 1: return c.ceje;
    case 2: return c.cenable_leve;
    case 3: return c.fumbral_impacto_leve;
    case 4: return c.iretardo_impacto_leve;
    case 6: return c.ctiempo_alarma_impacto_leve;
    case 7: return c.cinvertir_leve;
    case 8: return c.cenable_grave;
    case 9: return c.fumbral_impacto_grave;
    case 10: return c.iretardo_impacto_grave;
    case 12: return c.ctiempo_alarma_impacto_grave;
    case 13: return c.cinvertir_grave;
    // No setting can be negative, so a table row with a wrong address fails its comparison.
    default: return -1;
  }
}

struct LoadCase {
  // It must be the first byte of a setting, since it selects the case in loaded() as well as the
  // place to patch in the image.
  int address;
  Bytes stored;     // from `address` up
  double value;     // in memory after the load
  Bytes rewritten;  // stored back from `address` up; empty if accepted
};

// Named by address and stored bytes: "at4_27_10" is 0x27 0x10 at address 4.
std::string case_name(const LoadCase& c) {
  std::string name = "at" + std::to_string(c.address);
  // Room for exactly an underscore, two hex digits and the terminating zero; a byte never needs
  // more digits.
  char hex[4];
  for (auto b : c.stored) {
    std::snprintf(hex, sizeof hex, "_%02X", b);
    name += hex;
  }
  return name;
}
void PrintTo(const LoadCase& c, std::ostream* os) { *os << case_name(c); }

class Validation : public testing::TestWithParam<LoadCase> {};

TEST_P(Validation, AcceptsOrRepairsAndSavesBack) {
  const LoadCase& c = GetParam();
  Bytes image = kUser;
  std::copy(c.stored.begin(), c.stored.end(), image.begin() + c.address);
  VirtualDevice device;
  device.set_flash_area(committed_area(image));
  boot(device);
  EXPECT_NEAR(loaded(c.address), c.value, 1e-5);
  if (c.rewritten.empty()) {
    EXPECT_EQ(first_21(device), image);
    EXPECT_EQ(device.flash_commands().operations(), 0u) << "accepted: no flash write";
  } else {
    Bytes expected = image;
    std::copy(c.rewritten.begin(), c.rewritten.end(), expected.begin() + c.address);
    EXPECT_EQ(first_21(device), expected) << "the tilt bytes 14 to 20 stay as stored";
    EXPECT_EQ(device.flash_commands().operations(), 29u)
        << "one commit: the copy (erased) whole, of the primary its first and last rows";
  }
}

// The threshold rows sit on both sides of each limit, such as 20 and 21 for the severe one. A
// rejected value goes back to the first-start default and not to the user's earlier value: 160 at
// address 3 becomes 30, although kUser holds 25.
INSTANTIATE_TEST_SUITE_P(
    Settings, Validation,
    testing::Values(
        // Sample-count code.
        LoadCase{0, {0}, 5, {}}, LoadCase{0, {1}, 10, {}}, LoadCase{0, {2}, 15, {}}, LoadCase{0, {3}, 10, {1}},
        LoadCase{0, {255}, 10, {1}},
        // Axis and enables.
        LoadCase{1, {3}, 3, {}}, LoadCase{1, {4}, 3, {3}}, LoadCase{2, {1}, 1, {}}, LoadCase{2, {2}, 1, {1}},
        LoadCase{8, {0}, 0, {}}, LoadCase{8, {2}, 1, {1}},
        // Light threshold: bytes 1 to 159.
        LoadCase{3, {0}, 3.0, {30}}, LoadCase{3, {1}, 0.1f, {}}, LoadCase{3, {159}, 15.9f, {}},
        LoadCase{3, {160}, 3.0, {30}},
        // Severe threshold: bytes 21 to 159.
        LoadCase{9, {20}, 5.0, {50}}, LoadCase{9, {21}, 2.1f, {}}, LoadCase{9, {159}, 15.9f, {}},
        LoadCase{9, {160}, 5.0, {50}},
        // Delays: 0 to 9999, high byte first.
        LoadCase{4, {0x27, 0x0F}, 9999, {}}, LoadCase{4, {0x27, 0x10}, 100, {0, 100}},
        LoadCase{4, {0, 0}, 0, {}}, LoadCase{10, {0x27, 0x0F}, 9999, {}},
        LoadCase{10, {0xFF, 0xFF}, 100, {0, 100}},
        // Alarm times: 1 to 99.
        LoadCase{6, {0}, 10, {10}}, LoadCase{6, {1}, 1, {}}, LoadCase{6, {99}, 99, {}},
        LoadCase{6, {100}, 10, {10}}, LoadCase{12, {0}, 10, {10}}, LoadCase{12, {99}, 99, {}},
        LoadCase{12, {100}, 10, {10}},
        // Inversions.
        LoadCase{7, {0}, 0, {}}, LoadCase{7, {2}, 0, {0}}, LoadCase{13, {2}, 0, {0}}),
    [](const auto& info) { return case_name(info.param); });

TEST(Configuration, EveryAcceptedThresholdByteSurvivesALoadAndASaveUnchanged) {
  for (int b = 1; b <= 159; ++b) {
    Bytes image = kUser;
    image[3] = static_cast<std::uint8_t>(b);
    // The severe threshold accepts nothing below 21, so lower values of b are raised to it;
    // otherwise the load would repair the byte and write the flash.
    image[9] = static_cast<std::uint8_t>(std::max(b, 21));
    VirtualDevice device;
    device.set_flash_area(committed_area(image));
    // Load and save are called directly, without a boot. If the conversion back to a byte came out
    // one lower, the save would see a changed byte and the count would no longer be 0.
    cargar_estructuras_configuracion();
    grabar_configuracion();  // byte / 10 * 10 must give the byte again
    ASSERT_EQ(device.flash_commands().operations(), 0u) << b;
  }
}

// ---- Printout --------------------------------------------------------------------

std::vector<std::string> texts_after(const VirtualDevice& device, std::size_t from) {
  std::vector<std::string> out;
  const auto lines = device.lines();
  // The caller takes the line count before the action, so only lines printed after it are
  // returned.
  for (std::size_t i = from; i < lines.size(); ++i) out.push_back(lines[i].text);
  return out;
}

TEST(Configuration, DebugPrintoutShowsTheValuesAfterRepairAndNothingWithDebugOff) {
  VirtualDevice device;
  Bytes image = kUser;
  image[9] = 160;  // severe threshold out of range
  device.set_flash_area(committed_area(image));
  boot(device);
  for (const auto& line : device.lines()) EXPECT_NE(line.text, "cargado:") << "debug is off at start-up";

  // A PC write of the same bad byte again, then the reload with debug on.
  EEPROM.update(9, 160);
  cdebug = 1;
  // Taken after debug is set and before the load, so the start-up text stays out of the
  // comparison.
  std::size_t from = device.lines().size();
  cargar_estructuras_configuracion();
  device.run_for(0.1);
  // The title is followed by ten values; the two enables are not printed. The line ug:5.00 shows
  // that printing comes after the repair, since the stored 160 would be 16.0 g.
  EXPECT_EQ(texts_after(device, from), (std::vector<std::string>{"cargado:", "m:15", "e:1", "ul:2.50", "rl:500",
                                                                 "tl:20", "il:1", "ug:5.00", "rg:1000", "tg:30",
                                                                 "ig:1"}));

  // Also when nothing is repaired.
  from = device.lines().size();
  // The repair above has already written the flash, so the second load is measured against this
  // count and not against zero.
  const auto writes = device.flash_commands().operations();
  cargar_estructuras_configuracion();
  device.run_for(0.1);
  EXPECT_EQ(texts_after(device, from).size(), 11u);
  EXPECT_EQ(device.flash_commands().operations(), writes);
}

// ---- Saves that change nothing -------------------------------------------------

TEST(Configuration, SavesAndCommitsThatChangeNoByteNeverTouchTheFlash) {
  VirtualDevice device;
  device.set_flash_area(committed_area(kUser));
  boot(device);
  EXPECT_EQ(device.flash_commands(), board::sim::NvmCommandCounts{}) << "a valid load: not one command";
  grabar_configuracion();
  cargar_estructuras_configuracion();
  EEPROM.update(3, 25);
  EEPROM.commit();
  EXPECT_EQ(device.flash_commands(), board::sim::NvmCommandCounts{});

  config_impacto.ceje = 2;
  grabar_configuracion();
  EEPROM.commit();
  // The copy (erased) whole, of the primary its first and last rows.
  EXPECT_EQ(device.flash_commands().row_erases, 7u);
  EXPECT_EQ(device.flash_commands().page_writes, 22u) << "two commits in a row program both areas once";
}

}  // namespace
