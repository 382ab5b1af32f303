/*
 * One constant table drives the conversions in both directions. decode_config walks it over a
 * whole block and yields values, display text and an acceptance flag; encode_setting turns one
 * value back into the bytes for its row, and first_start_block lays out the table's first-start
 * numbers. Nothing here changes at run time, so the functions can be called in any order. Pointers
 * and spans handed out refer to the table itself and stay valid until the program ends.
 */
#include "tools/protocol/config_map.h"

#include <array>
#include <cmath>
#include <cstdio>
#include <stdexcept>

namespace korvalt::protocol {

namespace {

// Fills the repair column of the rows whose loaded flag is false: they have no range to fail, so
// no number to put back.
constexpr std::optional<std::uint16_t> kNone = std::nullopt;

// clang-format off
const std::array<Setting, 18> kSettings = {{
  {0,  1, "sample_count",        "cmuestras_filtro",                   "samples averaged per reading", "samples", Encoding::SampleCode, true,  StoredRange{0, 2},    1,     1},
  {1,  1, "impact_axis",         "config_impacto.ceje",                "impact axis (0 X, 1 Y, 2 Z, 3 magnitude)", "", Encoding::Plain, true, StoredRange{0, 3}, 3,     3},
  {2,  1, "light_enable",        "config_impacto.cenable_leve",        "light-impact alarm enabled",   "",        Encoding::Plain,      true,  StoredRange{0, 1},    1,     1},
  {3,  1, "light_threshold",     "config_impacto.fumbral_impacto_leve", "light-impact threshold",      "g",       Encoding::Tenths,     true,  StoredRange{1, 159},  30,    30},
  {4,  2, "light_delay",         "config_impacto.iretardo_impacto_leve", "light-impact delay",         "ms",      Encoding::Plain,      true,  StoredRange{0, 9999}, 100,   100},
  {6,  1, "light_alarm_time",    "config_impacto.ctiempo_alarma_impacto_leve", "light alarm duration", "s",       Encoding::Plain,      true,  StoredRange{1, 99},   10,    10},
  {7,  1, "light_invert",        "config_impacto.cinvertir_leve",      "light alarm output inverted",  "",        Encoding::Plain,      true,  StoredRange{0, 1},    0,     0},
  {8,  1, "severe_enable",       "config_impacto.cenable_grave",       "severe-impact alarm enabled",  "",        Encoding::Plain,      true,  StoredRange{0, 1},    1,     1},
  {9,  1, "severe_threshold",    "config_impacto.fumbral_impacto_grave", "severe-impact threshold",    "g",       Encoding::Tenths,     true,  StoredRange{21, 159}, 50,    50},
  {10, 2, "severe_delay",        "config_impacto.iretardo_impacto_grave", "severe-impact delay",       "ms",      Encoding::Plain,      true,  StoredRange{0, 9999}, 100,   100},
  {12, 1, "severe_alarm_time",   "config_impacto.ctiempo_alarma_impacto_grave", "severe alarm duration", "s",     Encoding::Plain,      true,  StoredRange{1, 99},   10,    10},
  {13, 1, "severe_invert",       "config_impacto.cinvertir_grave",     "severe alarm output inverted", "",        Encoding::Plain,      true,  StoredRange{0, 1},    0,     0},
  {14, 1, "tilt_axis",           "config_inclinacion.ceje",            "tilt axis selector (not used)", "",       Encoding::Plain,      false, std::nullopt,         kNone, 2},
  {15, 1, "permanent_enable",    "config_inclinacion.cenable_permanente", "permanent-tilt output enabled", "",    Encoding::Plain,      false, std::nullopt,         kNone, 0},
  {16, 1, "permanent_threshold", "config_inclinacion.cumbral_permanente", "permanent-tilt threshold (not used)", "", Encoding::Plain,  false, std::nullopt,         kNone, 45},
  {17, 2, "permanent_delay",     "config_inclinacion.iretardo_permanente", "permanent-tilt delay (not used)", "", Encoding::Plain,      false, std::nullopt,         kNone, 100},
  {19, 1, "permanent_invert",    "config_inclinacion.cinvertir_permanente", "permanent-tilt output inverted", "", Encoding::Plain,    false, std::nullopt,         kNone, 0},
  {20, 1, "rocking_enable",      "config_inclinacion.cenable_basculante", "rocking-tilt output enabled", "",      Encoding::Plain,      false, std::nullopt,         kNone, 0},
}};
// clang-format on

constexpr std::array<unsigned, 3> kSampleCounts = {5, 10, 15};

// Takes the number by value, so a char buffer converts on the way in and the string grows in
// place. An empty unit adds no trailing space: "100" with "ms" gives "100 ms", with "" just "100".
std::string with_unit(std::string number, std::string_view unit) {
  if (!unit.empty()) {
    number += ' ';
    number += unit;
  }
  return number;
}

}  // namespace

std::span<const Setting> settings() { return kSettings; }

// Linear search with an exact, case-sensitive match on key, not on the firmware's field name. An
// unknown key gives a null pointer, so test the result before using it.
const Setting* find_setting(std::string_view key) {
  for (const auto& s : kSettings)
    if (s.key == key) return &s;
  return nullptr;
}

std::vector<SettingValue> decode_config(std::span<const std::uint8_t> block) {
  // The exact size makes the unchecked indexing below valid: the last row is one byte at address
  // 20, and the highest two-byte row ends at 18.
  if (block.size() != kConfigBytes) throw std::invalid_argument("a configuration block is 21 bytes");
  std::vector<SettingValue> out;
  out.reserve(kSettings.size());
  for (const auto& s : kSettings) {
    std::uint16_t stored = block[s.address];
    // High byte first: 0x27 then 0x0F gives 0x270F, which is 9999, the upper limit of the delays.
    if (s.width == 2) stored = static_cast<std::uint16_t>(stored << 8 | block[s.address + 1u]);
    // The range is tested on the raw number, before any scaling: a severe_threshold byte of 20
    // (2.0 g) is flagged as not accepted because its range starts at 21. A row without a range
    // counts as accepted. The flag does not stop decoding; value and text are still filled in.
    SettingValue v{&s, stored, std::nullopt, !s.accepted || s.accepted->contains(stored), {}};
    char number[32];
    switch (s.encoding) {
      case Encoding::SampleCode:
        // The code is an index into the counts, so it must be checked first. Code 1 gives "10
        // samples"; code 7 leaves value empty and shows "code 7" without a unit.
        if (stored < kSampleCounts.size()) {
          v.value = kSampleCounts[stored];
          std::snprintf(number, sizeof number, "%u", kSampleCounts[stored]);
          v.text = with_unit(number, s.unit);
        } else {
          std::snprintf(number, sizeof number, "code %u", stored);
          v.text = number;
        }
        break;
      case Encoding::Tenths:
        v.value = stored / 10.0;
        // The text comes from whole-number division, not from the double, so no binary rounding
        // can show: 35 gives "3.5" and 159 gives "15.9".
        std::snprintf(number, sizeof number, "%u.%u", stored / 10u, stored % 10u);
        v.text = with_unit(number, s.unit);
        break;
      case Encoding::Plain:
        v.value = stored;
        std::snprintf(number, sizeof number, "%u", stored);
        v.text = with_unit(number, s.unit);
        break;
    }
    out.push_back(std::move(v));
  }
  return out;
}

std::vector<std::uint8_t> encode_setting(const Setting& s, double value) {
  // A negative number means that no stored form has been found; the sample-count search relies on
  // it.
  long stored = -1;
  switch (s.encoding) {
    case Encoding::SampleCode:
      // The position in the table is the stored code, so 10 samples becomes 1. Comparing doubles
      // with == works because small whole numbers are exact in a double.
      for (std::size_t i = 0; i < kSampleCounts.size(); ++i)
        if (value == kSampleCounts[i]) stored = static_cast<long>(i);
      if (stored < 0) throw std::invalid_argument("sample count must be 5, 10 or 15");
      break;
    case Encoding::Tenths: {
      const double tenths = value * 10.0;
      stored = std::lround(tenths);
      // Scaling by ten can miss the whole number by a tiny rounding error, hence the tolerance. A
      // real second decimal is far outside it: 3.25 gives 32.5, rounds to 33, and the difference
      // of 0.5 is refused.
      if (std::fabs(tenths - static_cast<double>(stored)) > 1e-6) throw std::invalid_argument("threshold has more than one decimal");
      break;
    }
    case Encoding::Plain:
      stored = std::lround(value);
      // Comparing the rounded number with the input refuses fractions: 2.5 rounds to 3 and does
      // not match. A negative whole number passes here and is caught by the bounds check below.
      if (static_cast<double>(stored) != value) throw std::invalid_argument("value must be a whole number");
      break;
  }
  const long largest = s.width == 2 ? 0xFFFF : 0xFF;
  // Refuses what the casts below would cut off: 256 in a one-byte field would become 0. Only the
  // field's width is enforced, not the row's accepted range.
  if (stored < 0 || stored > largest) throw std::invalid_argument("value does not fit the stored field");
  if (s.width == 2) return {static_cast<std::uint8_t>(stored >> 8), static_cast<std::uint8_t>(stored & 0xFF)};
  return {static_cast<std::uint8_t>(stored)};
}

std::vector<std::uint8_t> first_start_block() {
  std::vector<std::uint8_t> block(kConfigBytes, 0);
  for (const auto& s : kSettings) {
    // The same byte order as decode_config reads: a first-start delay of 100 is stored as 0x00,
    // 0x64.
    if (s.width == 2) {
      block[s.address] = static_cast<std::uint8_t>(s.first_start >> 8);
      block[s.address + 1u] = static_cast<std::uint8_t>(s.first_start & 0xFF);
    } else {
      block[s.address] = static_cast<std::uint8_t>(s.first_start);
    }
  }
  return block;
}

}  // namespace korvalt::protocol
