/*
 * Runs eight checks on a connected board and reports a verdict for each. run() takes the steps in
 * a fixed order and turns a link error or Ctrl-C into a failed step; once the link is lost, the
 * remaining steps are recorded as not run. Text the device sends arrives through seen(), which
 * updates counters, the identity line and the samples, while the steps wait in listen_until and
 * then judge what was gathered. Later steps rely on earlier ones: the link step reads the bytes
 * the settings step judges, and the scratch step writes the byte the power-cycle step looks for.
 * put_back() runs last, and board_check prints the results as text or JSON and picks the exit
 * status.
 */
#include "tools/ctl/board_check.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <istream>
#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>

#include "tools/ctl/link_state.h"
#include "tools/ctl/recording.h"
#include "tools/ctl/setting_values.h"
#include "tools/protocol/config_map.h"

namespace korvalt::ctl {

namespace {

using namespace std::chrono_literals;
using protocol::Action;
using Ms = std::chrono::milliseconds;

// Device times, divided by the link's speed before they are waited.
constexpr Ms kBannerLook = 1000ms;   // after opening: the banner of a board powered on just now
constexpr Ms kDiagnostic = 2000ms;   // diagnostic mode
constexpr Ms kQuickTestCycle = 3600ms;  // the quick test's four steps, one a second from its start
constexpr Ms kPowerCycleWait = 60000ms;
constexpr Ms kIdentityAfterBanner = 500ms;

// At rest the magnitude is 1 g; how far a good accelerometer may read off.
constexpr double kRestG = 1.0;
// A mean magnitude from 0.85 to 1.15 g passes. The failure message in judge_samples spells these
// numbers out, so it must change with them.
constexpr double kRestToleranceG = 0.15;
// The diagnostic mode averages 5 samples of 1600 Hz: 320 a second, as many
// as the line carries at 38400 baud (10 bits a byte); a board that delivers
// under 70 % of that has lost samples (a bus that stalls, an INT1 that
// comes late). The margin covers the host's scheduling of a virtual device.
constexpr double kModeSamplesPerSecond = 1600.0 / 5;
constexpr double kLineBytesPerSecond = 38400.0 / 10;
// At the full 320 samples a second the limit is 224.
constexpr double kRateShare = 0.7;
// Two printed hundredths apart at least over the window, or the axis is
// stuck: a live accelerometer's noise moves the last digit.
constexpr double kStuckSpanG = 0.015;

// A byte of the store above the settings (addresses 0 to 20), free for the
// PC: the last one.
constexpr std::uint32_t kScratchAddress = protocol::kImageSize - 1;

// What to look at when a step fails: the rows of board/include/board_pins.h
// (WIRING TO CONFIRM) to hold against the schematic, and the parts.
constexpr std::string_view kCheckSerial =
    "board_pins.h kSerial1Wiring (SERCOM3: TX PA22 = board pin 2, RX PA23 = board pin 3) against the schematic";
constexpr std::string_view kCheckIdentity =
    "that the board runs this firmware: flash build-target/korvalt.elf again (README: First flash on a board)";
constexpr std::string_view kCheckSettings =
    "the flash: a setting the device cannot repair stays out of range when its repair cannot be stored (lock "
    "bits, supply while it writes); korvalt-ctl defaults writes the first-start values";
constexpr std::string_view kCheckAccelerometer =
    "the accelerometer's supply and its address 0x53, and board_pins.h kWireWiring (SERCOM0: SDA PA08 = board pin "
    "14, SCL PA09 = board pin 15, each with its pull-up) and kBoardPins {17, 25} (INT1 on PA25) against the "
    "schematic";
constexpr std::string_view kCheckOutputs =
    "board_pins.h kBoardPins {8, 4}, {9, 5}, {11, 7}, {10, 6} (outputs on PA04, PA05, PA07, PA06) and {7, 17}, "
    "{6, 16} (LED on PA17, PA16) against the schematic, and what each output drives";
constexpr std::string_view kCheckDebug =
    "that nothing else sends on the line (each byte within 3 s of a toggle toggles it again), and board_pins.h "
    "kSerial1Wiring RX PA23";
constexpr std::string_view kCheckPowerCycle =
    "that the board was switched off and on; a byte that did not stay: the flash's RWWEE section (lock bits, "
    "supply while it writes)";

std::string hex2(std::uint8_t b) {
  char s[8];
  std::snprintf(s, sizeof s, "%02x", b);
  return s;
}

std::string fixed(double v, int decimals) {
  char s[32];
  std::snprintf(s, sizeof s, "%.*f", decimals, v);
  return s;
}

// The words for the text report; board_check replaces the capitals of a failure for JSON.
const char* verdict_text(Verdict v) {
  switch (v) {
    case Verdict::Pass: return "pass";
    case Verdict::Fail: return "FAIL";
    case Verdict::Skipped: return "skipped";
    case Verdict::NotRun: return "not run";
  }
  return "?";
}

// Ctrl-C during a step.
struct Interrupted {};

// One diagnostic line: when it arrived, in host time, and the reading of each axis in g.
struct Sample {
  Clock::time_point at;
  std::array<double, 3> g;
};

// One run of the check. The members carry what one step leaves for another, so an object serves a
// single run.
class BoardCheck {
 public:
  // Both are kept as references and must outlive the object.
  BoardCheck(Context& c, const CheckOptions& o) : c_(c), o_(o) {}

  std::vector<StepResult> run() {
    catch_interrupt();
    // The handler captures this, so it has to be removed before the object goes. The call stands
    // outside the try below: an exception from getting the link leaves run() and does not become a
    // step's verdict.
    link().on_event([this](const protocol::LinkEvent& e, Clock::time_point at) { seen(e, at); });
    std::vector<StepResult> results;
    using StepFn = StepResult (BoardCheck::*)();
    // The order matters: the settings step needs the bytes read by the link step, and the power
    // cycle needs the byte written by the scratch step.
    constexpr std::pair<const char*, StepFn> kSteps[] = {
        {"link", &BoardCheck::link_step},          {"identity", &BoardCheck::identity_step},
        {"settings", &BoardCheck::settings_step},  {"accelerometer", &BoardCheck::accelerometer_step},
        {"outputs", &BoardCheck::outputs_step},    {"debug", &BoardCheck::debug_step},
        {"scratch", &BoardCheck::scratch_step},    {"power cycle", &BoardCheck::power_cycle_step},
    };
    std::string lost;  // why the rest cannot run
    for (const auto& [step_name, step] : kSteps) {
      StepResult r;
      if (!lost.empty()) {
        // A step that cannot run still gets an entry, with the reason as its detail, so the
        // results hold every step.
        r = {step_name, Verdict::NotRun, lost, {}};
      } else {
        c_.err << "check: " << step_name << "...\n" << std::flush;
        try {
          r = (this->*step)();
        } catch (const LinkError& e) {
          r = {step_name, Verdict::Fail, e.detail(), e.check()};
          if (r.step == "link") r.check += "; and " + std::string(kCheckSerial);
          // A refusal or a single failed exchange costs this step alone. The rest are given up
          // when the link is in neither of these two states.
          const auto state = link().reading().state;
          if (state != LinkState::Answering && state != LinkState::Refusing)
            lost = "the link was lost (" + std::string(name(state)) + ")";
        } catch (const Interrupted&) {
          r = {step_name, Verdict::Fail, "interrupted (Ctrl-C)",
               "nothing on the board: it is put back (normal mode, the scratch byte as it was); run the check again"};
          lost = "interrupted";
        }
        // The steps return an empty name; it is filled in here from the table.
        r.step = step_name;
        // Stops the rest even when the state above still counts as usable, since the later steps
        // build on this one.
        if (r.step == "link" && r.verdict == Verdict::Fail) lost = "the link failed";
      }
      results.push_back(std::move(r));
    }
    put_back();
    // Drops the handler while this object still exists; run_board_check destroys it right after.
    link().on_event({});
    return results;
  }

 private:
  DeviceLink& link() { return c_.link(); }
  // Device time to host time, cut to whole milliseconds: at speed 10, a 1000 ms wait takes 100 ms.
  Ms wall(Ms device_time) {
    return Ms(static_cast<long>(static_cast<double>(device_time.count()) / link().timing().speed));
  }
  // The inverse of wall(), for measured times: 0.2 s on the host at speed 10 is 2 s for the
  // device.
  double device_seconds(Clock::duration wall_time) {
    return std::chrono::duration<double>(wall_time).count() * link().timing().speed;
  }

  // Receives every link event and uses the text lines. The counters only grow, so a step notes the
  // value before it starts and compares afterwards. One line can match several tests, which is why
  // they are not chained with else.
  void seen(const protocol::LinkEvent& e, Clock::time_point at) {
    const auto* t = std::get_if<protocol::TextLine>(&e);
    if (t == nullptr) return;
    if (is_banner_start(t->text)) ++banners_;
    if (is_identity_line(t->text)) identity_ = t->text;
    if (t->text == "Acelerometro no responde") ++no_response_;
    if (collecting_)
      if (const auto v = parse_diagnostic_line(t->text)) {
        samples_.push_back({at, *v});
        sample_bytes_ += t->text.size() + 2;
      }
  }

  // What a step left that is not the board's own state, put back after a
  // failure or Ctrl-C as far as the link allows: normal mode, and the
  // scratch byte as it was (it may be the PC's).
  void put_back() {
    try {
      if (left_mode_) mode(Action::SelectMode, protocol::kModeNormal, "normal mode");
      // Nothing is left to do when the scratch or power-cycle step restored the byte itself. It
      // matters, for example, when no banner came and the power-cycle step returned before its
      // restore.
      if (scratch_written_ && !scratch_restored_) {
        if (const auto r = restore_scratch()) c_.err << "check: address " << kScratchAddress << " " << *r << "\n";
      }
    } catch (const LinkError& e) {
      c_.err << "check: could not put the board back: " << e.what() << "\n";
    }
  }

  // Listens until `done` holds or the device time is up.
  bool listen_until(Ms device_time, const std::function<bool()>& done) {
    const auto until = Clock::now() + wall(device_time);
    // The condition is tested before the clock, so one that already holds returns true without
    // waiting. A caller that wants the full time passes a condition that is never true.
    while (!done()) {
      if (stop_requested()) throw Interrupted{};
      const auto now = Clock::now();
      if (now >= until) return false;
      // The cast cuts 0.4 ms down to 0, and the extra millisecond keeps the last turns from
      // spinning with empty waits. The 50 ms cap bounds how long a Ctrl-C goes unnoticed.
      link().listen(std::min(std::chrono::duration_cast<Ms>(until - now) + 1ms, 50ms));
    }
    return true;
  }

  void require(const protocol::Response& r, const std::string& what) {
    if (!r.done()) throw link().refusal(what, kOtherFirmware, kCheckFirmware);
  }
  // Sends one mode command and throws unless the device did it. Manual output and LED commands
  // also count as having left normal mode; selecting normal mode clears the mark.
  void mode(Action action, std::uint8_t argument, const std::string& what) {
    require(link().request(protocol::mode_request(action, argument)), what);
    left_mode_ = !(action == Action::SelectMode && argument == protocol::kModeNormal);
  }

  // A yes from the technician.
  bool confirmed(const std::string& question) {
    // Questions go to the error stream, which keeps the results on the other one clean for a JSON
    // reader.
    c_.err << question << " [y/n] " << std::flush;
    std::string answer;
    const bool answered = o_.answers != nullptr && std::getline(*o_.answers, answer);
    // Tested before the answer is used, so that a Ctrl-C at the prompt ends the check and is not
    // taken as a no. No input stream, or its end, does count as no.
    if (stop_requested()) throw Interrupted{};
    if (!answered) return false;
    return answer == "y" || answer == "yes" || answer == "Y";
  }

  // The banner of the next start, up to its firmware line.
  bool wait_for_start(const std::string& prompt) {
    // Remembers the count and empties the identity, so that a banner seen earlier cannot satisfy
    // the waits below.
    const int before = banners_;
    identity_.clear();
    c_.err << prompt << " (waiting up to " << kPowerCycleWait.count() / 1000 << " s for its banner)\n" << std::flush;
    if (!listen_until(kPowerCycleWait, [&] { return banners_ > before; })) return false;
    // The outcome is ignored on purpose of the return value: true means a banner began, and
    // identity_ may still be empty. identity_step tests for that.
    listen_until(kIdentityAfterBanner, [&] { return !identity_.empty(); });
    return true;
  }

  StepResult link_step() {
    // Hearing no banner is no failure here. The wait gives a board just powered on time to print
    // it, and identity_step deals with its absence.
    listen_until(kBannerLook, [&] { return !identity_.empty(); });
    // The proof of the link is that this read returns; a failure throws and run() makes the
    // verdict. The bytes are kept for settings_step, which sends nothing itself.
    settings_ = link().read_store(0, protocol::kConfigBytes);
    return {"", Verdict::Pass, "the device answers at 38400 8N1", {}};
  }

  StepResult identity_step() {
    if (identity_.empty()) {
      // A board that was running before the check has printed its banner
      // already: its next start shows it.
      if (o_.skip_power_cycle)
        return {"", Verdict::Fail, "no banner since the check started (the board was already running)",
                "start the check first, then power the board on (or drop --skip-power-cycle)"};
      if (!wait_for_start("identity: power-cycle the board now, so that it prints its banner"))
        return {"", Verdict::Fail, "no banner came", std::string(kCheckSerial)};
    }
    if (identity_.empty()) return {"", Verdict::Fail, "a banner without its firmware line", std::string(kCheckIdentity)};
    std::string id = identity_;
    // "\tHw 1\tFw 1.0" becomes " Hw 1 Fw 1.0", and the next line drops the leading space.
    std::replace(id.begin(), id.end(), '\t', ' ');
    id.erase(0, id.find_first_not_of(' '));
    return {"", Verdict::Pass, id, {}};
  }

  StepResult settings_step() {
    // Tested before decoding, so that an erased store gets one plain message and not a list of
    // settings out of range.
    if (std::all_of(settings_.begin(), settings_.end(), [](std::uint8_t b) { return b == 0xFF; }))
      return {"", Verdict::Fail, "blank: the first-start values were never stored", std::string(kCheckSettings)};
    std::string bad;
    // Gathers every setting that is not accepted, so one run names them all.
    for (const auto& v : protocol::decode_config(settings_))
      if (!v.accepted)
        bad += (bad.empty() ? "" : ", ") + std::string(v.setting->key) + " holds " + v.text + " (accepted: " +
               accepted_text(*v.setting) + ")";
    if (!bad.empty()) return {"", Verdict::Fail, bad + ": the device's repair did not stay", std::string(kCheckSettings)};
    return {"", Verdict::Pass, "valid, every setting within what the device accepts", {}};
  }

  StepResult accelerometer_step() {
    samples_.clear();
    sample_bytes_ = 0;
    // The counter covers the whole check; the difference is what was said during this step.
    const int silent_before = no_response_;
    mode(Action::SelectMode, protocol::kModeDiagnostic, "diagnostic mode");
    // Set after the device has accepted the mode and cleared before normal mode is requested, so
    // the samples come from the listening window alone.
    collecting_ = true;
    listen_until(kDiagnostic, [] { return false; });
    collecting_ = false;
    mode(Action::SelectMode, protocol::kModeNormal, "normal mode");
    return judge_samples(no_response_ - silent_before);
  }

  // Judges in order: enough samples, the magnitude, stuck axes, the rate; the first that fails
  // gives the verdict. The device's own complaints are added to a failure's text but do not decide
  // it.
  StepResult judge_samples(int no_response) {
    const std::string check(kCheckAccelerometer);
    const std::string said = no_response > 0 ? "; the device said \"Acelerometro no responde\" " +
                                                   std::to_string(no_response) + (no_response == 1 ? " time" : " times")
                                             : "";
    // A rate needs an interval, and so at least two samples.
    if (samples_.size() < 2)
      return {"", Verdict::Fail, std::to_string(samples_.size()) + " samples in diagnostic mode" + said, check};
    const std::size_t n = samples_.size();
    double magnitude = 0;
    // Seeds far outside any reading, so the first sample replaces both ends.
    std::array<double, 3> lo{1e9, 1e9, 1e9}, hi{-1e9, -1e9, -1e9};
    for (const auto& s : samples_) {
      // Dividing each term by n makes the sum the mean magnitude. It does not depend on how the
      // board lies: (0, 0.6, 0.8) gives 1 g just as (0, 0, 1) does.
      magnitude += std::sqrt(s.g[0] * s.g[0] + s.g[1] * s.g[1] + s.g[2] * s.g[2]) / static_cast<double>(n);
      for (int a = 0; a < 3; ++a) lo[a] = std::min(lo[a], s.g[a]), hi[a] = std::max(hi[a], s.g[a]);
    }
    const double seconds = device_seconds(samples_.back().at - samples_.front().at);
    // n samples span n - 1 intervals: 641 samples over 2 s are 320 a second. When all carry the
    // same time the rate is 0, which fails below.
    const double rate = seconds > 0 ? static_cast<double>(n - 1) / seconds : 0;
    // The rate the line allows at the average line length seen. At 24 bytes a sample it is 3840 /
    // 24 = 160, below the mode's 320, so 160 is expected and the limit becomes 112.
    const double line_rate = kLineBytesPerSecond / (static_cast<double>(sample_bytes_) / static_cast<double>(n));
    const double expected = std::min(kModeSamplesPerSecond, line_rate);
    std::string seen = std::to_string(n) + " samples, " + fixed(rate, 0) + " a second, at rest " +
                       fixed(magnitude, 2) + " g";
    std::string stuck;
    // An axis that reads 0.01 and 0.02 spans 0.01 and counts as stuck; one that reaches 0.03 spans
    // 0.02 and passes.
    for (int a = 0; a < 3; ++a)
      if (hi[a] - lo[a] < kStuckSpanG) stuck += std::string(stuck.empty() ? "" : ", ") + "xyz"[a] + " at " + fixed(lo[a], 2) + " g";
    if (std::abs(magnitude - kRestG) > kRestToleranceG)
      return {"", Verdict::Fail, seen + ", not 1 g +- 0.15 g" + said, check};
    if (!stuck.empty()) return {"", Verdict::Fail, seen + "; stuck: " + stuck + said, check};
    if (rate < kRateShare * expected)
      return {"", Verdict::Fail, seen + ", under " + fixed(kRateShare * expected, 0) + " a second" + said, check};
    return {"", Verdict::Pass, seen + ", every axis moving", {}};
  }

  StepResult outputs_step() {
    // In test mode nothing but the quick test writes the pins, so levels set
    // by hand hold while the technician looks.
    mode(Action::SelectMode, protocol::kModeTest, "test mode");
    if (!o_.interactive) {
      // Without a technician this waits out one cycle and passes; the verdict says that nobody
      // watched.
      listen_until(kQuickTestCycle, [] { return false; });
      mode(Action::SelectMode, protocol::kModeNormal, "normal mode");
      return {"", Verdict::Pass, "the quick test walked the four outputs and the LED (not watched: --interactive "
                                 "confirms each step)", {}};
    }
    // Stops the walk that test mode runs, which would otherwise overwrite the levels set by hand
    // below.
    mode(Action::QuickOutputTest, 0, "quick-test stop");
    // The arguments for the manual output and LED commands, and the question text that describes
    // the pins they should produce.
    struct QuickStep {
      int output;
      int led;
      const char* what;
    };
    // The quick test's four steps, held one at a time.
    constexpr QuickStep kQuick[] = {
        {1, 0, "the light-impact output (board pin 8, PA04) on, the other three off, LED pins 7 and 6 high"},
        {2, 1, "the severe-impact output (board pin 9, PA05) on, the others off, LED pin 7 low, pin 6 high"},
        {3, 0, "the permanent-tilt output (board pin 11, PA07) on, the others off, LED pins 7 and 6 high"},
        {4, 2, "the rocking-tilt output (board pin 10, PA06) on, the others off, LED pin 7 high, pin 6 low"},
    };
    std::string refused;
    // A no does not end the loop, so one run lists every step the technician refused.
    for (const auto& q : kQuick) {
      mode(Action::ManualOutputs, static_cast<std::uint8_t>(q.output), "outputs " + std::to_string(q.output));
      mode(Action::ManualLed, static_cast<std::uint8_t>(q.led), "led " + std::to_string(q.led));
      if (!confirmed("outputs: is " + std::string(q.what) + "?"))
        refused += (refused.empty() ? "" : "; ") + std::string("not ") + q.what;
    }
    mode(Action::SelectMode, protocol::kModeNormal, "normal mode");
    if (!refused.empty()) return {"", Verdict::Fail, refused, std::string(kCheckOutputs)};
    return {"", Verdict::Pass, "the technician confirmed the four outputs and the LED", {}};
  }

  // Two toggles bring the debug text back to where it was, so the step needs no restore. Equal
  // reports mean that the pair did not act as one change and its reverse.
  StepResult debug_step() {
    const bool first = link().toggle_debug();
    const bool second = link().toggle_debug();
    if (first == second)
      return {"", Verdict::Fail, std::string("two toggles, both reported ") + (first ? "on" : "off"),
              std::string(kCheckDebug)};
    return {"", Verdict::Pass, std::string(first ? "on, then off" : "off, then on (it was on)"), {}};
  }

  StepResult scratch_step() {
    const auto before = link().read_store(kScratchAddress, 1);
    old_scratch_ = before[0];
    // The complement differs in every bit (3c becomes c3), so reading the old byte back can never
    // look like a successful write.
    test_scratch_ = static_cast<std::uint8_t>(~old_scratch_);
    const std::string where = "address " + std::to_string(kScratchAddress);
    const std::uint8_t test[] = {test_scratch_};
    link().write_store(kScratchAddress, test);
    const auto back = link().read_store(kScratchAddress, 1);
    if (back[0] != test_scratch_)
      return {"", Verdict::Fail, where + " wrote " + hex2(test_scratch_) + ", read back " + hex2(back[0]),
              std::string(kCheckFlash)};
    // Set once the byte has been read back; power_cycle_step refuses to run without it.
    scratch_written_ = true;
    std::string seen = where + ": " + hex2(old_scratch_) + " -> " + hex2(test_scratch_) + ", read back";
    // With no power cycle to come, the byte is restored at once. Otherwise it must stay until
    // power_cycle_step has read it.
    if (o_.skip_power_cycle) {
      if (const auto r = restore_scratch()) return {"", Verdict::Fail, seen + "; " + *r, std::string(kCheckFlash)};
      seen += ", restored";
    }
    return {"", Verdict::Pass, seen, {}};
  }

  // Nothing, or what went wrong.
  std::optional<std::string> restore_scratch() {
    const std::uint8_t old[] = {old_scratch_};
    link().write_store(kScratchAddress, old);
    const auto back = link().read_store(kScratchAddress, 1);
    if (back[0] != old_scratch_) return "not restored: it holds " + hex2(back[0]) + ", not " + hex2(old_scratch_);
    // Marked after the read-back agrees, so after a mismatch put_back() tries once more.
    scratch_restored_ = true;
    return std::nullopt;
  }

  StepResult power_cycle_step() {
    if (o_.skip_power_cycle) return {"", Verdict::Skipped, "--skip-power-cycle", {}};
    // Without the test byte in place, reading the address after a restart would prove nothing.
    if (!scratch_written_) return {"", Verdict::NotRun, "the scratch byte was not written", {}};
    if (!wait_for_start("power cycle: switch the board off and on again now"))
      return {"", Verdict::Fail, "no banner came", std::string(kCheckPowerCycle)};
    // Must come before the restore, which overwrites the evidence.
    const auto after = link().read_store(kScratchAddress, 1);
    const std::string where = "address " + std::to_string(kScratchAddress);
    std::string seen = after[0] == test_scratch_ ? where + " kept " + hex2(test_scratch_)
                                                 : where + " holds " + hex2(after[0]) + ", not " + hex2(test_scratch_);
    // Done even when the byte was lost, so the PC's value returns either way. The step passes when
    // the byte was kept and the restore worked.
    const auto restored = restore_scratch();
    seen += restored ? "; " + *restored : std::string(", restored");
    if (after[0] != test_scratch_ || restored) return {"", Verdict::Fail, seen, std::string(kCheckPowerCycle)};
    return {"", Verdict::Pass, seen, {}};
  }

  Context& c_;
  const CheckOptions& o_;
  int banners_ = 0;
  int no_response_ = 0;
  std::string identity_;
  bool collecting_ = false;
  std::vector<Sample> samples_;
  std::size_t sample_bytes_ = 0;
  protocol::Bytes settings_;
  std::uint8_t old_scratch_ = 0, test_scratch_ = 0;
  bool scratch_written_ = false;
  bool scratch_restored_ = false;
  bool left_mode_ = false;  // the last mode command left other than normal mode
};

}  // namespace

std::vector<StepResult> run_board_check(Context& c, const CheckOptions& options) {
  return BoardCheck(c, options).run();
}

int board_check(Context& c, const CheckOptions& options) {
  const auto results = run_board_check(c, options);
  std::vector<std::string> failed;
  // A step that could not run counts against the board; a skipped one does not, so a check with
  // --skip-power-cycle can still exit with 0.
  for (const auto& r : results)
    if (r.verdict == Verdict::Fail || r.verdict == Verdict::NotRun) failed.push_back(r.step);
  if (options.json) {
    nlohmann::ordered_json steps = nlohmann::ordered_json::array();
    for (const auto& r : results) {
      // Starts from the text report's word, which serves as it is for skipped and not run; a
      // failure is then put in lower case.
      nlohmann::ordered_json s{{"step", r.step}, {"result", verdict_text(r.verdict)}, {"detail", r.detail}};
      if (r.verdict == Verdict::Pass) s["result"] = "pass";
      if (r.verdict == Verdict::Fail) s["result"] = "fail";
      if (!r.check.empty()) s["check"] = r.check;
      steps.push_back(std::move(s));
    }
    // The banner's firmware line, for the station's log of the board.
    nlohmann::ordered_json identity = nullptr;
    // Stays null unless the identity step passed, since the detail of a failure is an explanation
    // and not an identity.
    for (const auto& r : results)
      if (r.step == "identity" && r.verdict == Verdict::Pass) identity = r.detail;
    c.out << nlohmann::ordered_json{{"passed", failed.empty()}, {"identity", identity}, {"steps", steps}}.dump(2)
          << "\n";
  } else {
    for (const auto& r : results) {
      char head[32];
      // Pads to fixed columns, 14 + 9 = 23 characters, within the buffer. The longest step name,
      // "accelerometer", has 13 and keeps a space after it.
      std::snprintf(head, sizeof head, "%-14s%-9s", r.step.c_str(), verdict_text(r.verdict));
      c.out << head << r.detail;
      if (!r.check.empty()) c.out << "; check " << r.check;
      c.out << "\n";
    }
    if (failed.empty()) {
      c.out << "check passed: the board works\n";
    } else {
      std::string names;
      for (const auto& f : failed) names += (names.empty() ? "" : ", ") + f;
      c.out << "check failed: " << names << "\n";
    }
  }
  return failed.empty() ? kExitDone : kExitNotDone;
}

}  // namespace korvalt::ctl
