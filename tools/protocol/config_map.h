// The settings the device keeps at addresses 0 to 20 of its 1024-byte store:
// one entry per setting with its encoding, unit, the stored values the
// device accepts when it loads them, and the value it writes back when it
// repairs one. Multi-byte values are stored high byte first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace korvalt::protocol {

inline constexpr std::size_t kConfigBytes = 21;

enum class Encoding {
  Plain,        // the stored number is the value
  SampleCode,   // 0 means 5 samples, 1 means 10, 2 means 15
  Tenths,       // the stored number is the value times 10
};

// A range of stored numbers (the raw byte, or the 16-bit word).
struct StoredRange {
  std::uint16_t min;
  std::uint16_t max;
  bool contains(std::uint16_t v) const { return v >= min && v <= max; }
};

struct Setting {
  std::uint16_t address;
  std::uint8_t width;          // 1 or 2 bytes
  std::string_view key;        // for command lines: "light_threshold"
  std::string_view field;      // the firmware's name for it
  std::string_view label;      // for people
  std::string_view unit;       // "g", "ms", "s", "samples", or empty
  Encoding encoding;
  // Validated and loaded by the device; the others are only carried along
  // and are rewritten from the device's memory by every save.
  bool loaded;
  std::optional<StoredRange> accepted;  // loaded settings only
  std::optional<std::uint16_t> repair;  // stored number written on repair
  std::uint16_t first_start;            // stored number after a first start
};

// Every setting in address order; together they cover addresses 0 to 20.
std::span<const Setting> settings();
const Setting* find_setting(std::string_view key);

struct SettingValue {
  const Setting* setting;
  std::uint16_t stored;  // the raw number
  std::optional<double> value;  // in the unit; none for an unknown sample code
  bool accepted;  // what the device would keep on load (true for carried settings)
  std::string text;  // the value with its unit, for display: "3.0 g"
};

// Decodes the 21 bytes read from address 0. Throws std::invalid_argument
// for any other size.
std::vector<SettingValue> decode_config(std::span<const std::uint8_t> block);

// The stored bytes for a value in the setting's unit (3.5 g gives 35).
// Throws std::invalid_argument if the value has no stored form.
std::vector<std::uint8_t> encode_setting(const Setting& setting, double value);

// The 21 bytes of a first start.
std::vector<std::uint8_t> first_start_block();

}  // namespace korvalt::protocol
