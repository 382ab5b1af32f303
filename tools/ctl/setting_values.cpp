/*
 * Converts a setting between the text a person types, the number the device stores and the bytes
 * in a settings block. kind_of picks the form of a setting, and parse_value, format_value and
 * accepted_text all switch on it, so a new kind needs a case in each. Parsing checks only that a
 * value has a stored form; the caller asks accepts() about the range. The block functions use a
 * setting's address as an index, so the block must start at store address 0.
 */
#include "tools/ctl/setting_values.h"

#include <array>
#include <cctype>
#include <charconv>

namespace korvalt::ctl {

namespace {

// The position is the stored code: "5" is 0 and "15" is 2. Reordering either of these lists would
// change what gets written to the device.
constexpr std::array<std::string_view, 3> kSampleCounts = {"5", "10", "15"};
constexpr std::array<std::string_view, 4> kAxes = {"x", "y", "z", "magnitude"};

// The result is a view into the caller's text and lives no longer than it. The casts are needed
// because isspace is undefined for negative char values.
std::string_view trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

// Drops the setting's unit from the end of a value, with or without a space
// before it: "100 ms", "100ms" and "100" are the same.
std::string_view without_unit(std::string_view text, std::string_view unit) {
  text = trim(text);
  // A unit with nothing before it is left in place, so that typing just "ms" is reported as a bad
  // value. The second trim removes the space of "100 ms".
  if (!unit.empty() && text.size() > unit.size() && text.ends_with(unit)) text = trim(text.substr(0, text.size() - unit.size()));
  return text;
}

std::string quoted(std::string_view text) { return "'" + std::string(text) + "'"; }

// Digits only, no sign, no exponent: what a person types as a count.
unsigned long whole_number(const Setting& s, std::string_view digits, std::string_view typed) {
  // Reading into an unsigned type makes from_chars refuse a minus sign, and a number too large for
  // it sets `ec`. `digits` may be only a part of the input, so the message quotes `typed`, the
  // whole of it.
  unsigned long v = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
  if (digits.empty() || ec != std::errc{} || end != digits.data() + digits.size())
    throw ValueError(std::string(s.key) + ": " + quoted(typed) + " is not a whole number" +
                     (s.unit.empty() ? std::string{} : " of " + std::string(s.unit)));
  return v;
}

std::uint16_t fit(const Setting& s, unsigned long stored, std::string_view typed) {
  const unsigned long largest = s.width == 2 ? 0xFFFF : 0xFF;
  // Checked before the cast, which would otherwise turn 256 for a one-byte setting into 0.
  if (stored > largest)
    throw ValueError(std::string(s.key) + ": " + quoted(typed) + " does not fit its " +
                     (s.width == 2 ? "two stored bytes" : "stored byte"));
  return static_cast<std::uint16_t>(stored);
}

template <std::size_t N>
std::string choices(const std::array<std::string_view, N>& names) {
  std::string out;
  for (auto n : names) out += (out.empty() ? "" : "|") + std::string(n);
  return out;
}

// 35 gives "3.5" and 7 gives "0.7".
std::string tenths_text(unsigned tenths) { return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10); }

std::string with_unit(std::string number, std::string_view unit) {
  return unit.empty() ? number : number + " " + std::string(unit);
}

}  // namespace

ValueKind kind_of(const Setting& s) {
  switch (s.encoding) {
    case protocol::Encoding::SampleCode: return ValueKind::Samples;
    case protocol::Encoding::Tenths: return ValueKind::Tenths;
    case protocol::Encoding::Plain: break;
  }
  // Plain settings are told apart by their key alone, so naming a new one with the ending
  // "_enable" or "_invert" makes it an on/off switch.
  if (s.key == "impact_axis") return ValueKind::Axis;
  if (s.key.ends_with("_enable") || s.key.ends_with("_invert")) return ValueKind::Switch;
  return ValueKind::Number;
}

std::string format_value(const Setting& s, std::uint16_t stored) {
  switch (kind_of(s)) {
    case ValueKind::Samples:
      return stored < kSampleCounts.size() ? with_unit(std::string(kSampleCounts[stored]), s.unit)
                                           : "code " + std::to_string(stored);
    case ValueKind::Axis: return stored < kAxes.size() ? std::string(kAxes[stored]) : std::to_string(stored);
    // A stored 2 is shown as "2", because neither word would be true of it.
    case ValueKind::Switch: return stored == 1 ? "on" : stored == 0 ? "off" : std::to_string(stored);
    case ValueKind::Tenths: return with_unit(tenths_text(stored), s.unit);
    case ValueKind::Number: return with_unit(std::to_string(stored), s.unit);
  }
  return std::to_string(stored);
}

std::uint16_t parse_value(const Setting& s, std::string_view typed) {
  const std::string_view text = without_unit(typed, s.unit);
  switch (kind_of(s)) {
    case ValueKind::Samples:
      for (std::size_t i = 0; i < kSampleCounts.size(); ++i)
        if (text == kSampleCounts[i]) return static_cast<std::uint16_t>(i);
      throw ValueError(std::string(s.key) + ": " + quoted(typed) + " is not one of " + choices(kSampleCounts) + " samples");
    case ValueKind::Axis:
      for (std::size_t i = 0; i < kAxes.size(); ++i)
        if (text == kAxes[i]) return static_cast<std::uint16_t>(i);
      throw ValueError(std::string(s.key) + ": " + quoted(typed) + " is not one of " + choices(kAxes));
    case ValueKind::Switch:
      if (text == "on" || text == "1") return 1;
      if (text == "off" || text == "0") return 0;
      throw ValueError(std::string(s.key) + ": " + quoted(typed) + " is not on or off");
    case ValueKind::Tenths: {
      // Read as text, not as a double, so that 0.3 is exactly 3 tenths.
      const auto dot = text.find('.');
      // "3.5" splits into "3" and "5". One side may be empty: ".5" is 5 tenths and "3." is 30.
      const std::string_view whole = text.substr(0, dot);
      std::string_view fraction = dot == std::string_view::npos ? std::string_view{} : text.substr(dot + 1);
      const auto digits = [](std::string_view d) { return d.find_first_not_of("0123456789") == std::string_view::npos; };
      // digits() is true for an empty text, so a lone "." needs the first test.
      if ((whole.empty() && fraction.empty()) || !digits(whole) || !digits(fraction))
        throw ValueError(std::string(s.key) + ": " + quoted(typed) + " is not a value in " + std::string(s.unit) +
                         " with one decimal, such as 3.5" +
                         (text.find(',') != std::string_view::npos ? " (a point, not a comma)" : ""));
      unsigned long tenths = whole.empty() ? 0 : whole_number(s, whole, typed) * 10;
      if (!fraction.empty()) {
        // Zeros after the first decimal lose nothing, so "3.50" passes as 35, while "3.55" is
        // refused rather than rounded.
        if (fraction.substr(1).find_first_not_of('0') != std::string_view::npos)
          throw ValueError(std::string(s.key) + ": " + quoted(typed) + " has more than one decimal; the device keeps tenths of g");
        tenths += static_cast<unsigned long>(fraction[0] - '0');
      }
      return fit(s, tenths, typed);
    }
    case ValueKind::Number: return fit(s, whole_number(s, text, typed), typed);
  }
  return 0;
}

// A setting without a range takes any number.
bool accepts(const Setting& s, std::uint16_t stored) { return !s.accepted || s.accepted->contains(stored); }

std::string accepted_text(const Setting& s) {
  if (!s.accepted) return "any (not checked)";
  switch (kind_of(s)) {
    case ValueKind::Samples: return choices(kSampleCounts) + " " + std::string(s.unit);
    case ValueKind::Axis: return choices(kAxes);
    case ValueKind::Switch: return "on|off";
    case ValueKind::Tenths:
    // Each end carries the unit: a range of 1 to 159 in tenths of g reads "0.1 g to 15.9 g".
    case ValueKind::Number: return format_value(s, s.accepted->min) + " to " + format_value(s, s.accepted->max);
  }
  return {};
}

std::uint16_t stored_in(const Setting& s, std::span<const std::uint8_t> block) {
  // The high byte comes first: 0x01 0x2C is 300. store_into must keep the same order.
  if (s.width == 2) return static_cast<std::uint16_t>(block[s.address] << 8 | block[s.address + 1u]);
  return block[s.address];
}

void store_into(const Setting& s, std::uint16_t stored, std::span<std::uint8_t> block) {
  if (s.width == 2) {
    block[s.address] = static_cast<std::uint8_t>(stored >> 8);
    block[s.address + 1u] = static_cast<std::uint8_t>(stored & 0xFF);
  } else {
    block[s.address] = static_cast<std::uint8_t>(stored);
  }
}

}  // namespace korvalt::ctl
