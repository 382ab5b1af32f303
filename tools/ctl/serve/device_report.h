// What the device says about itself, read from its text lines for the page:
// the banner (a power-on), the debug state it announces, every diagnostic
// sample, and in debug mode its alarm messages and the once-a-second status
// block. The page draws these; it never runs the detection itself.
#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace korvalt::ctl::serve {

class DeviceReport {
 public:
  // Gets one page event a finding, `t` the host time in seconds.
  using Emit = std::function<void(nlohmann::json)>;
  explicit DeviceReport(Emit emit) : emit_(std::move(emit)) {}

  // One text line as the device sent it (without CR LF), at host time `t`.
  void line(std::string_view text, double t);

  // The firmware line of the last banner ("Hw 1 Fw 1.0"), and when it came.
  const std::optional<std::string>& firmware() const { return firmware_; }
  std::optional<double> last_power_on() const { return last_power_on_; }
  // As the device last announced it; unknown until then. A power-on ends it.
  std::optional<bool> debug() const { return debug_; }

 private:
  void status_value(char axis, std::string_view value, double t);

  Emit emit_;
  std::optional<std::string> firmware_;
  std::optional<double> last_power_on_;
  std::optional<bool> debug_;
  std::optional<std::string> detected_;  // "light" or "severe": its values line follows
  nlohmann::json status_;                // the status block being collected
};

}  // namespace korvalt::ctl::serve
