// The settings in the units a person uses: "3.5 g", "100 ms", "on",
// "magnitude", "10 samples". Parsing gives the stored number; formatting
// goes back from it. The ranges are the ones the device accepts when it
// loads its settings (anything else it repairs).
#pragma once

#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "tools/protocol/config_map.h"

namespace korvalt::ctl {

using protocol::Setting;

// A value a person typed that has no stored form; the message says why.
class ValueError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

enum class ValueKind {
  Samples,  // 5|10|15, stored as a code
  Axis,     // x|y|z|magnitude
  Switch,   // on|off (the device takes exactly 1 as on)
  Tenths,   // g with one decimal
  Number,   // a whole number, in the setting's unit if it has one
};

ValueKind kind_of(const Setting& setting);

// "3.0 g", "on", "magnitude", "10 samples"; a stored number the device does
// not accept is shown as it is ("code 3", "7").
std::string format_value(const Setting& setting, std::uint16_t stored);

// The stored number of `text` ("3.5", "3.5 g", "3.5g" for a threshold).
// Throws ValueError. The range is not checked here: see accepts().
std::uint16_t parse_value(const Setting& setting, std::string_view text);

// Whether the device keeps the stored number when it loads it. Settings it
// does not load keep anything.
bool accepts(const Setting& setting, std::uint16_t stored);

// What the device accepts, for people: "0.1 to 15.9 g", "on|off",
// "5|10|15 samples", or "any (not checked)".
std::string accepted_text(const Setting& setting);

std::uint16_t stored_in(const Setting& setting, std::span<const std::uint8_t> block);
void store_into(const Setting& setting, std::uint16_t stored, std::span<std::uint8_t> block);

}  // namespace korvalt::ctl
