// Scenario files of korvalt-sim: every command read into its event, and bad
// lines refused with the file, the line and what is wrong.
#include <gtest/gtest.h>

#include <string>

#include "tools/sim/scenario.h"

namespace {

using korvalt::sim::EventKind;
using korvalt::sim::parse_scenario;
using korvalt::sim::ScenarioError;

// Feeds scenario text to the parser and checks what comes back: a list of events in line order, or
// a ScenarioError whose text places the fault. Each event has a kind and time, and its command
// fills further fields, such as bytes for send or the peak for knock. Times are written in seconds
// and kept as CPU cycles, 8,000,000 to the second. The first test goes through one long scenario
// by index, so a line added to the text shifts each index and line number after it.
TEST(Scenario, EveryCommandWithCommentsAndBlankLines) {
  const auto s = parse_scenario(R"(# a comment line

0      send 40 4b 0x4F 56     # raw bytes in hex
0.5    read 0 21
0.5    write 0x10 3 255
1      mode select diagnostic
1.25   mode led 2
2      debug
3      rest x
3.5    knock z 6 150
3.75   knock y -2.5 20 halfsine
4      noise 0.02
5      replay rec/fall.txt
6      fault accel-absent 1.5
7      fault bus-hang
7.5    fault flash-busy
8      power-cut
9      power-cut nvm 3
10     end
)",
                                "t.txt");
  // Fatal on a mismatch, because the checks below index up to e[15]. The closing end line counts
  // as an event too, which makes 17.
  ASSERT_EQ(s.events.size(), 17u);
  const auto& e = s.events;
  EXPECT_EQ(e[0].kind, EventKind::Send);
  EXPECT_EQ(e[0].bytes, (std::vector<std::uint8_t>{0x40, 0x4B, 0x4F, 0x56}));
  EXPECT_EQ(e[0].line, 3);
  EXPECT_EQ(e[1].kind, EventKind::Read);
  EXPECT_EQ(e[1].address, 0u);
  EXPECT_EQ(e[1].count, 21u);
  // 0.5 x 8,000,000 = 4,000,000.
  EXPECT_EQ(e[1].time, 4'000'000u) << "0.5 s in CPU cycles";
  EXPECT_EQ(e[2].address, 0x10u);
  EXPECT_EQ(e[2].bytes, (std::vector<std::uint8_t>{3, 255})) << "write bytes are numbers, not hex";
  // Mode words become numbers: select is 0 and its argument diagnostic is 100, while led is 3 and
  // takes its argument as a plain number.
  EXPECT_EQ(e[3].subcommand, 0u);
  EXPECT_EQ(e[3].argument, 100u);
  EXPECT_EQ(e[4].subcommand, 3u);
  EXPECT_EQ(e[4].argument, 2u);
  EXPECT_EQ(e[5].kind, EventKind::Debug);
  EXPECT_EQ(e[6].axis, 'x');
  EXPECT_EQ(e[7].peak_g, 6.0);
  EXPECT_EQ(e[7].duration_ms, 150.0);
  // The knock at 3.5 s names no shape, so this is the default.
  EXPECT_EQ(e[7].shape, korvalt::sim::KnockShape::Square);
  EXPECT_EQ(e[8].peak_g, -2.5);
  EXPECT_EQ(e[8].shape, korvalt::sim::KnockShape::HalfSine);
  EXPECT_EQ(e[9].sigma_g, 0.02);
  EXPECT_EQ(e[10].file, "rec/fall.txt");
  EXPECT_EQ(e[11].kind, EventKind::FaultAccelAbsent);
  EXPECT_EQ(e[11].seconds, 1.5);
  EXPECT_EQ(e[12].kind, EventKind::FaultBusHang);
  EXPECT_EQ(e[13].kind, EventKind::FaultFlashBusy);
  EXPECT_EQ(e[14].kind, EventKind::PowerCut);
  EXPECT_EQ(e[15].kind, EventKind::PowerCutNvm);
  EXPECT_EQ(e[15].count, 3u);
  // The end line at 10 s sets this: 10 x 8,000,000 cycles.
  EXPECT_EQ(s.end(), 80'000'000u);
}

TEST(Scenario, FaultsOfThePartAndOfTheFlash) {
  // The two faults differ in form: accel-off-bus needs a length in seconds, flash-locked stands
  // alone.
  const auto s = parse_scenario("1 fault accel-off-bus 2.5\n2 fault flash-locked\n", "t.txt");
  ASSERT_EQ(s.events.size(), 2u);
  EXPECT_EQ(s.events[0].kind, EventKind::FaultAccelOffBus);
  EXPECT_EQ(s.events[0].seconds, 2.5);
  EXPECT_EQ(s.events[1].kind, EventKind::FaultFlashLocked);
}

// Without an end line the scenario stops at its last event, here 2.5 x 8,000,000 = 20,000,000
// cycles, and a text with no events ends at 0.
TEST(Scenario, EndDefaultsToTheLastEvent) {
  EXPECT_EQ(parse_scenario("1 debug\n2.5 debug\n", "t").end(), 20'000'000u);
  EXPECT_EQ(parse_scenario("# nothing\n", "t").end(), 0u);
}

TEST(Scenario, BadLinesNameFileLineAndFault) {
  struct Case {
    const char* text;
    // Looked for anywhere in the error text, so a case may leave out the tail of a long message.
    const char* message;
  };
  const Case cases[] = {
      {"x debug", "f.txt:1: time in seconds 'x' is not a number"},
      {"-1 debug", "f.txt:1: time in seconds -1 is out of range"},
      {"2 debug\n1 debug", "f.txt:2: time 1.000000 s is before the previous event's"},
      {"1", "f.txt:1: missing command"},
      {"1 jump", "f.txt:1: unknown command 'jump'"},
      {"1 send", "f.txt:1: send needs at least one byte"},
      {"1 send 4G", "f.txt:1: byte '4G' is not a hexadecimal byte"},
      {"1 send 100", "f.txt:1: byte 100 is out of range (at most 255)"},
      {"1 read 0", "f.txt:1: missing count"},
      {"1 read 0x1000000 1", "f.txt:1: address 0x1000000 is out of range"},
      {"1 read 0 21 7", "f.txt:1: unexpected '7' at the end of the line"},
      {"1 write 0 256", "f.txt:1: byte 256 is out of range"},
      {"1 mode fly 1", "f.txt:1: unknown mode subcommand 'fly' (one of select, quick-test, outputs, led, stream)"},
      {"1 mode select sideways", "f.txt:1: mode argument 'sideways' is neither"},
      {"1 rest w", "f.txt:1: axis 'w' is not x, y or z"},
      {"1 knock z 6", "f.txt:1: missing duration in ms"},
      {"1 knock z 20 10", "f.txt:1: peak in g 20 is out of range"},
      {"1 knock z 6 10 triangle", "f.txt:1: knock shape 'triangle' is not square or halfsine"},
      {"1 noise", "f.txt:1: missing sigma in g"},
      {"1 replay", "f.txt:1: missing recording file"},
      {"1 fault smoke",
       "f.txt:1: unknown fault 'smoke' (accel-absent, accel-off-bus, bus-hang, flash-busy, flash-locked, flash-misaddressed, uart-error-stuck or withhold FLAG)"},
      {"1 fault withhold ready",
       "f.txt:1: no flag 'ready' to withhold (osc16m-ready, gclk-sync, gclk-channel, sercom-sync, i2c-phase, tc-sync, "
       "wdt-sync, nvm-ready, systick, usart-dre)"},
      {"1 fault accel-off-bus", "f.txt:1: missing seconds"},
      {"1 power-cut now", "f.txt:1: power-cut takes nothing or 'nvm N'"},
      {"1 power-cut nvm 0", "f.txt:1: flash operations are counted from 1"},
      {"1 end\n2 debug", "f.txt:2: event after 'end'"},
  };
  for (const auto& c : cases) {
    try {
      parse_scenario(c.text, "f.txt");
      // Reached only if the parser did not throw. The failure is not fatal, so the remaining cases
      // still run.
      ADD_FAILURE() << "accepted: " << c.text;
    } catch (const ScenarioError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }
}

// No line has been read when the open fails, so the message holds the path without a line number,
// and the whole text is compared.
TEST(Scenario, MissingFileIsNamed) {
  try {
    korvalt::sim::load_scenario("/nonexistent/s.txt");
    FAIL();
  } catch (const ScenarioError& e) {
    EXPECT_STREQ(e.what(), "/nonexistent/s.txt: cannot open the scenario file");
  }
}

}  // namespace
