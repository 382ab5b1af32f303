// mode, quick-test, outputs, led, stream, debug: the commissioning aids.
#include <ostream>

#include "tools/ctl/commands.h"
#include "tools/ctl/setting_values.h"

namespace korvalt::ctl {

namespace {

using protocol::Action;

// Shared by the commands below that set something with a single mode request. An unanswered
// request leaves as the LinkError that request() throws, and a refusal is thrown here, so a return
// always means done. The text in `what` serves both the success line and the refusal message.
int mode_control(Context& c, Action action, std::uint8_t argument, const std::string& what) {
  const auto r = c.link().request(protocol::mode_request(action, argument));
  if (!r.done()) throw c.link().refusal(what, kOtherFirmware, kCheckFirmware);
  c.out << what << ": done\n";
  return kExitDone;
}

bool on_off(const std::string& word) {
  if (word == "on") return true;
  if (word == "off") return false;
  throw ValueError("'" + word + "' is not on or off");
}

}  // namespace

int select_mode(Context& c, const std::string& mode) {
  if (mode == "normal") return mode_control(c, Action::SelectMode, protocol::kModeNormal, "mode normal");
  if (mode == "test")
    return mode_control(c, Action::SelectMode, protocol::kModeTest, "mode test (quick output test running)");
  if (mode == "diagnostic")
    return mode_control(c, Action::SelectMode, protocol::kModeDiagnostic, "mode diagnostic (every sample printed in g)");
  throw ValueError("mode '" + mode + "' is not normal, test or diagnostic");
}

int quick_test(Context& c, const std::string& start_stop) {
  // Checked before sending, because the ternary below would turn any word other than start into 0,
  // the stop argument.
  if (start_stop != "start" && start_stop != "stop") throw ValueError("quick-test takes start or stop");
  return mode_control(c, Action::QuickOutputTest, start_stop == "start" ? 1 : 0, "quick-test " + start_stop);
}

int set_outputs(Context& c, int output) {
  // The range is checked while the value is still an int: cast first, 256 would become 0 and pass
  // as all off.
  if (output < 0 || output > 4) throw ValueError("outputs takes 0 (all off) or 1 to 4 (that output on)");
  return mode_control(c, Action::ManualOutputs, static_cast<std::uint8_t>(output), "outputs " + std::to_string(output));
}

int set_led(Context& c, int pattern) {
  if (pattern < 0 || pattern > 3) throw ValueError("led takes a pattern 0 to 3");
  return mode_control(c, Action::ManualLed, static_cast<std::uint8_t>(pattern), "led " + std::to_string(pattern));
}

int accelerometer_stream(Context& c, const std::string& on_off_word) {
  const bool on = on_off(on_off_word);
  return mode_control(c, Action::AccelerometerStream, on ? 1 : 0, std::string("stream ") + (on ? "on" : "off"));
}

// The device only toggles and cannot be asked its state: toggle, read the
// state it reports, and toggle once more if it is not the one asked for.
int set_debug(Context& c, const std::string& on_off_word) {
  // Parsed before the first toggle, so a bad word throws while the device's state is still
  // untouched.
  const bool want = on_off(on_off_word);
  bool now = c.link().toggle_debug();
  // With debug already on and on wanted, the first toggle reports off and this one reports on
  // again. The second call first waits out the silence that the first one left due, so this path
  // takes seconds longer.
  if (now != want) now = c.link().toggle_debug();
  if (now != want) {
    c.err << "debug: the device reports " << (now ? "on" : "off") << " after two toggles\n";
    return kExitNotDone;
  }
  c.out << "debug " << (now ? "on" : "off") << ": the device says \"" << (now ? " - Debug ON - " : " - Debug OFF - ")
        << "\"\n";
  return kExitDone;
}

}  // namespace korvalt::ctl
