// Every wait on a hardware flag is bounded: with the flag withheld by a
// model fault from power-on, the wait ends within its bound (the banner
// comes no later than the bounds of the waits before it allow), the fault
// is reported on the line after the banner, and the device goes on
// answering requests.
#include <board_wait.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/scenario_timeline.h"

namespace {

using korvalt_test::lines_starting;
using korvalt_test::run_scenario;
using korvalt_test::TimelineLine;

constexpr double kCpuHz = 8e6;
// Bytes on the line are paced by the UART: a line's time may move by a
// frame either way.
constexpr double kLineSlackSeconds = 0.0005;

struct Case {
  const char* flag;       // the scenario's "fault withhold FLAG"
  unsigned waits;         // waits on that flag before the banner
  uint32_t bound;         // each one's bound in cycles
  const char* report;     // the line after the banner, "" for none
  const char* write;      // the write request's result
};

const Case kCases[] = {
    {"gclk-sync", 3, board::kBoundSync, "Fallo reloj: GCLK", "done"},
    {"gclk-channel", 4, board::kBoundSync, "Fallo reloj: PCHCTRL", "done"},
    {"sercom-sync", 5, board::kBoundSync, "Fallo reloj: SERCOM", "done"},
    {"tc-sync", 7, board::kBoundSync, "Fallo reloj: TC0", "done"},
    {"wdt-sync", 3, board::kBoundWdtSync, "Fallo reloj: WDT", "done"},
    {"systick", 1, board::kBoundStartWait, "Fallo reloj: SysTick", "done"},
    {"i2c-phase", 0, board::kBoundBusPhase, "", "done"},
    {"nvm-ready", 0, board::kBoundNvmReady, "", "refused"},
};

constexpr const char* kRequests = "0.5 write 0x0C 7\n0.8 read 12 1\n3 end\n";

double banner_time(const std::vector<TimelineLine>& lines) {
  const auto banner = lines_starting(lines, "serial: \t\tSensor de Korvalt");
  return banner.empty() ? -1.0 : banner.front().seconds;
}

// The text line that follows the banner's closing row of stars.
std::string line_after_banner(const std::vector<TimelineLine>& lines) {
  const auto serial = lines_starting(lines, "serial: ");
  return serial.size() > 4 ? serial[4].text.substr(8) : "";
}

TEST(BoundedWait, AWithheldFlagEndsItsWaitWithinTheBoundAndTheDeviceGoesOn) {
  const double reference = banner_time(run_scenario("wait_reference", kRequests));
  ASSERT_GT(reference, 0);
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.flag);
    const auto lines = run_scenario(std::string("wait_") + c.flag,
                                    std::string("0.0 fault withhold ") + c.flag + "\n" + kRequests);
    const double banner = banner_time(lines);
    ASSERT_GT(banner, 0) << "the start-up went on to the banner";
    EXPECT_LE(banner - reference, c.waits * c.bound / kCpuHz + kLineSlackSeconds);
    if (*c.report != '\0') {
      EXPECT_EQ(line_after_banner(lines), c.report);
    } else {
      EXPECT_EQ(lines_starting(lines, "serial: Fallo reloj").size(), 0u);
    }
    const auto writes = lines_starting(lines, "frame: write sub 0 position 12 result ");
    ASSERT_EQ(writes.size(), 1u) << "the write is answered";
    EXPECT_EQ(writes[0].text.substr(writes[0].text.rfind(' ') + 1), c.write);
    EXPECT_EQ(lines_starting(lines, "frame: read sub 0 position 12 result done").size(), 1u);
    EXPECT_EQ(lines_starting(lines, "reset: ").size(), 1u) << "power-on only: no watchdog reset";
  }
}

// Without the tick the LED's phase never moves: pin 6 stays in the first
// LOW pulse of the no-alarm pattern, the sign of a clock that runs (the
// line works) and a tick that does not.
TEST(BoundedWait, ATickThatNeverStartsLeavesPin6Low) {
  const auto lines = run_scenario("wait_tc_led", "0.0 fault withhold tc-sync\n3 end\n");
  const auto pin6 = lines_starting(lines, "pin 6 ");
  ASSERT_FALSE(pin6.empty());
  EXPECT_EQ(pin6.back().text, "pin 6 LOW");
  EXPECT_LT(pin6.back().seconds, 0.5);
}

TEST(BoundedWait, AnI2cPhaseThatNeverEndsIsGivenUpAndTheAccelerometerRestarted) {
  const auto lines = run_scenario("wait_i2c_restart", "0.0 fault withhold i2c-phase\n4 end\n");
  const auto restarts = lines_starting(lines, "serial: Acelerometro no responde");
  ASSERT_GE(restarts.size(), 2u) << "a restart every 1.5 s: 1 s of silence, then its transfers given up";
  EXPECT_EQ(lines_starting(lines, "reset: ").size(), 1u) << "no watchdog reset";
  EXPECT_LT(restarts[0].seconds, 2.0);
}

// A transmitter that never takes a byte: the diagnostic stream fills the
// send ring, further bytes are dropped after the bound instead of holding
// the pass, and the device goes on (no watchdog reset; back in normal mode
// the LED blinks). The mode's response is written as a buffer, whose bytes
// must each be given up once, not offered again for ever.
TEST(BoundedWait, AFullSendRingThatNeverDrainsDropsBytesAndThePassGoesOn) {
  const auto lines = run_scenario("wait_usart_dre",
                                  "0.0 fault withhold usart-dre\n"
                                  "0.5 mode select diagnostic\n"
                                  "2.5 mode select normal\n"
                                  "5 end\n");
  EXPECT_EQ(lines_starting(lines, "reset: ").size(), 1u) << "no watchdog reset";
  EXPECT_EQ(lines_starting(lines, "serial: ").size(), 0u) << "nothing reaches the line";
  unsigned led_after = 0;
  for (const auto& l : lines_starting(lines, "pin 6 "))
    if (l.seconds > 3.0) ++led_after;
  EXPECT_GE(led_after, 3u) << "the LED blinks in normal mode again";
}

// OSC16M never reporting ready: the CPU stays on the 32 kHz oscillator,
// where the UART cannot run; the LED shows both pins LOW together for half
// a second, then HIGH for half a second (a pattern the firmware never
// shows), and nothing else moves. A power cut ends the fault and the
// device starts.
TEST(BoundedWait, AnOscillatorThatNeverStartsShowsOnTheLedUntilItDoes) {
  const auto lines = run_scenario("wait_osc16m", "0.0 fault withhold osc16m-ready\n2.2 power-cut\n3.2 end\n");
  std::vector<double> both_low;  // when both pins went LOW together
  bool other_pin = false;
  bool low7 = false;
  for (const auto& l : lines) {
    if (l.seconds >= 2.2) break;
    if (l.text == "pin 7 LOW" || l.text == "pin 7 HIGH") low7 = l.text == "pin 7 LOW";
    if (l.text == "pin 6 LOW" && low7) both_low.push_back(l.seconds);
    if (l.text.rfind("pin ", 0) == 0 && l.text.rfind("pin 7 ", 0) != 0 && l.text.rfind("pin 6 ", 0) != 0)
      other_pin = true;
    EXPECT_NE(l.text.rfind("serial: ", 0), 0u) << "nothing on the line: " << l.text;
  }
  ASSERT_EQ(both_low.size(), 3u) << "at 0, 1 and 2 s, the oscillator tried again between";
  for (std::size_t i = 1; i < both_low.size(); ++i) EXPECT_NEAR(both_low[i] - both_low[i - 1], 1.0, 0.01);
  EXPECT_FALSE(other_pin) << "the outputs stay as reset left them";
  EXPECT_GT(banner_time(lines), 2.2) << "after the power cut the device starts";
  EXPECT_EQ(lines_starting(lines, "reset: ").size(), 2u) << "power-on twice, no watchdog";
}

}  // namespace
