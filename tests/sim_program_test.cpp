// korvalt-sim as its users run it: repeatable timelines, a VCD that a
// standard tool reads, raw bytes on standard output, a real serial client on
// its pseudo-terminal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/file_contents.h"
#include "tests/support/process_temp.h"
#include "tools/protocol/crc16.h"
#include "tools/protocol/frames.h"

namespace {

const std::string kProgram = KORVALT_SIM_PROGRAM;
const std::string kStars(60, '*');
const std::string kBanner = kStars + "\r\n" + "\t\tSensor de Korvalt\r\n" + "\tHw 1\tFw 1.0\r\n" + kStars + "\r\n";

// Each test runs in a process of its own, and the machine may run other
// copies of this suite: a folder per process keeps their files apart.
// Removed when the process ends.
struct TempFolder {
  std::string path = korvalt::test::process_temp("sim/");
  TempFolder() { std::filesystem::create_directories(path); }
  ~TempFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
};

std::string temp(const std::string& name) {
  static const TempFolder folder;
  return folder.path + name;
}

std::string write_file(const std::string& name, const std::string& text) {
  const std::string path = temp(name);
  std::ofstream(path, std::ios::binary) << text;
  return path;
}

using korvalt::test::read_file;

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

bool holds(const std::string& what, const std::string& text) { return text.find(what) != std::string::npos; }

int run(const std::string& args) { return std::system((kProgram + " " + args).c_str()); }

// A knock strong enough for the severe alarm, and the alarm's end.
// First-start settings: the severe alarm lasts 10 s.
const std::string kKnockScenario = "0.3 knock z 6 150\n11 end\n";

TEST(SimProgram, SameScenarioTwiceGivesTheSameTimeline) {
  const auto scenario = write_file("twice.txt", "0.2 send 40 44 42 47 0d 0a\n0.3 knock z 3.5 150\n1 power-cut\n"
                                                "1.2 knock z 6 150\n2 end\n");
  ASSERT_EQ(run("--scenario " + scenario + " --timeline " + temp("t1.txt")), 0);
  ASSERT_EQ(run("--scenario " + scenario + " --timeline " + temp("t2.txt")), 0);
  auto drop_wall = [](std::vector<std::string> lines) {
    std::erase_if(lines, [](const std::string& l) { return l.find("summary: wall time") != std::string::npos; });
    return lines;
  };
  const auto a = drop_wall(lines_of(read_file(temp("t1.txt"))));
  const auto b = drop_wall(lines_of(read_file(temp("t2.txt"))));
  EXPECT_EQ(a, b);
  EXPECT_GT(a.size(), 20u);
  for (const auto& l : a) EXPECT_EQ(l.rfind("[", 0), 0u) << "every event starts with its time: " << l;
}

TEST(SimProgram, VcdReadBySigrokHasThePin9EdgesOfTheTimeline) {
  const auto scenario = write_file("vcd.txt", kKnockScenario);
  const auto vcd = temp("pins.vcd");
  ASSERT_EQ(run("--scenario " + scenario + " --vcd " + vcd + " --timeline " + temp("vcd_timeline.txt")), 0);

  // Timeline edges of pin 9, in microseconds.
  std::vector<std::pair<long, char>> expected;
  for (const auto& l : lines_of(read_file(temp("vcd_timeline.txt")))) {
    const auto at = l.find("] pin 9 ");
    if (at == std::string::npos) continue;
    const long us = std::lround(std::stod(l.substr(1, at - 1)) * 1e6);
    if (l.compare(at + 8, 4, "HIGH") == 0) expected.emplace_back(us, '1');
    if (l.compare(at + 8, 3, "LOW") == 0) expected.emplace_back(us, '0');
  }
  ASSERT_EQ(expected.size(), 3u) << "driven low at start-up, the alarm, its end";
  expected.erase(expected.begin());  // sigrok starts every channel at 0

  // sigrok-cli reads the file and writes its own VCD at 1 us.
  const auto out = temp("sigrok.vcd");
  ASSERT_EQ(std::system(("sigrok-cli -i " + vcd + " -I vcd:downsample=1000 -O vcd -o " + out).c_str()), 0);
  std::string id;
  std::vector<std::pair<long, char>> seen;
  long now = 0;
  for (const auto& l : lines_of(read_file(out))) {
    std::istringstream words(l);
    std::string w;
    std::vector<std::string> ws;
    while (words >> w) ws.push_back(w);
    if (ws.size() >= 5 && ws[0] == "$var" && ws[4] == "pin9_severe_alarm") id = ws[3];
    if (ws.empty() || ws[0][0] == '$') continue;
    for (const auto& t : ws) {
      if (t[0] == '#' && t.size() > 1) now = std::stol(t.substr(1));
      if ((t[0] == '0' || t[0] == '1') && t.substr(1) == id && now > 0) seen.emplace_back(now, t[0]);
    }
  }
  ASSERT_FALSE(id.empty());
  ASSERT_EQ(seen.size(), expected.size());
  for (std::size_t i = 0; i < seen.size(); ++i) {
    EXPECT_EQ(seen[i].second, expected[i].second);
    EXPECT_NEAR(seen[i].first, expected[i].first, 1) << "edge " << i;
  }
}

TEST(SimProgram, StdioCarriesExactlyTheDeviceBytes) {
  const auto scenario = write_file("stdio.txt", "0.1 end\n");
  ASSERT_EQ(run("--serial stdio --scenario " + scenario + " </dev/null >" + temp("stdout") + " 2>" + temp("stderr")), 0);
  EXPECT_EQ(read_file(temp("stdout")), kBanner);
  const auto err = read_file(temp("stderr"));
  EXPECT_NE(err.find("serial: \t\tSensor de Korvalt"), std::string::npos) << "the timeline goes to standard error";
  EXPECT_NE(err.find("summary: virtual time"), std::string::npos);
}

TEST(SimProgram, AConfigurationWrittenInOneRunIsReadInTheNext) {
  const auto image = temp("flash.img");
  std::remove(image.c_str());
  const auto write = write_file("flash_write.txt", "0.5 write 3 40\n1 end\n");  // light threshold 4.0 g
  ASSERT_EQ(run("--flash " + image + " --scenario " + write + " --timeline " + temp("flash_t1.txt")), 0);
  EXPECT_EQ(read_file(image).size(), 2560u) << "created as a new chip has the area, then kept";
  EXPECT_NE(read_file(temp("flash_t1.txt")).find("frame: write sub 0 position 3 result done"), std::string::npos);

  const auto read = write_file("flash_read.txt", "0.5 read 0 21\n1 end\n");
  ASSERT_EQ(run("--flash " + image + " --scenario " + read + " --timeline " + temp("flash_t2.txt")), 0);
  const auto second = read_file(temp("flash_t2.txt"));
  EXPECT_NE(second.find("config: light-impact threshold = 4.0 g"), std::string::npos) << second;
  EXPECT_NE(second.find("config: severe-impact threshold = 5.0 g"), std::string::npos);
}

TEST(SimProgram, BadScenarioIsRefusedWithItsLine) {
  const auto scenario = write_file("bad.txt", "0.1 debug\n0.2 knock q 3 10\n");
  ASSERT_NE(run("--scenario " + scenario + " >/dev/null 2>" + temp("bad_err")), 0);
  EXPECT_NE(read_file(temp("bad_err")).find(scenario + ":2: axis 'q' is not x, y or z"), std::string::npos)
      << read_file(temp("bad_err"));
}

std::vector<std::string> fields_of(const std::string& line) {
  std::vector<std::string> out;
  std::istringstream in(line);
  for (std::string f; std::getline(in, f, ',');) out.push_back(f);
  return out;
}
double time_of(const std::string& timeline_line) { return std::stod(timeline_line.substr(1, 11)); }

// A stalled pass stays stalled however korvalt-sim slices the run: the
// watchdog resets the device every 2 s, and each start-up prints the banner
// and stalls again. Here the flash controller never becomes ready again
// while a write is committed (a held bus is no such stall: the SCL-low
// time-out ends each transfer).
TEST(SimProgram, AStalledPassShowsAWatchdogResetEveryTwoSeconds) {
  const struct {
    const char* name;
    const char* scenario;
    double first_reset;
  } cases[] = {
      {"flash", "1.0 fault flash-busy\n1.1 write 0x0C 5\n8 end\n", 3.1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto timeline = temp(std::string("stall_") + c.name + ".txt");
    ASSERT_EQ(run("--scenario " + write_file(std::string("stall_") + c.name + "_s.txt", c.scenario) + " --timeline " +
                  timeline),
              0);
    const auto lines = lines_of(read_file(timeline));
    std::vector<double> resets;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (lines[i].find("reset: watchdog") == std::string::npos) continue;
      resets.push_back(time_of(lines[i]));
      const auto banner = std::find_if(lines.begin() + static_cast<std::ptrdiff_t>(i), lines.end(),
                                       [](const std::string& l) { return l.find("serial: ") != std::string::npos; });
      ASSERT_NE(banner, lines.end());
      EXPECT_NE(banner->find(kStars), std::string::npos) << "the banner after the reset at " << resets.back();
    }
    ASSERT_EQ(resets.size(), 3u) << read_file(timeline);
    for (std::size_t k = 0; k < resets.size(); ++k)
      EXPECT_NEAR(resets[k], c.first_reset + 2.0 * static_cast<double>(k), 0.02) << "reset " << k;
  }
}

// --until ends the run at that time exactly, wherever the firmware is.
TEST(SimProgram, UntilEndsAtThatTime) {
  const auto scenario = write_file("until.txt", "1.0 fault bus-hang\n8 end\n");
  for (const std::string until : {"20", "2.345678"}) {
    const auto timeline = temp("until_t.txt");
    ASSERT_EQ(run("--scenario " + scenario + " --until " + until + " --timeline " + timeline), 0);
    const auto lines = lines_of(read_file(timeline));
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines.back().find("summary: wall time"), std::string::npos);
    char expected[64];
    std::snprintf(expected, sizeof expected, "summary: virtual time %.6f s", std::stod(until));
    EXPECT_NE(read_file(timeline).find(expected), std::string::npos) << read_file(timeline);
    for (const auto& l : lines) EXPECT_LE(time_of(l), std::stod(until)) << l;
  }
}

// Scenario events take effect at their own time: the request goes on the
// line then, and a power cut that falls inside the commit of a write cuts
// it there, not after the pass.
TEST(SimProgram, EventsTakeEffectAtTheirOwnTime) {
  const auto scenario = write_file("own_time.txt", "0.5003 read 0 21\n1.0 write 0x0C 5\n1.02 power-cut\n2 end\n");
  const auto timeline = temp("own_time_t.txt");
  ASSERT_EQ(run("--scenario " + scenario + " --timeline " + timeline), 0);
  const auto text = read_file(timeline);
  EXPECT_NE(text.find("[   0.500300] scenario: read 0 21"), std::string::npos) << text;
  EXPECT_NE(text.find("[   1.020000] scenario: power-cut"), std::string::npos);
  EXPECT_NE(text.find("[   1.020000] reset: power-on"), std::string::npos);
  EXPECT_EQ(text.find("frame: write"), std::string::npos) << "the cut came before the response";
  const auto read_response = text.find("frame: read sub 0 position 0 result done");
  ASSERT_NE(read_response, std::string::npos);
  const double answered = time_of(text.substr(text.rfind('\n', read_response) + 1));
  EXPECT_GT(answered, 0.5003 + 13 * 0.00026) << "after the request's 13 bytes have arrived";
  EXPECT_LT(answered, 0.6);
}

// The flash image cannot be written in the middle of the run (the file
// size limit is 0, so the first save fails): korvalt-sim stops there and
// says why, after the timeline up to there.
TEST(SimProgram, AFlashImageThatCannotBeWrittenEndsTheRunWithItsMessage) {
  const auto image = temp("stuck.img");
  std::ofstream(image, std::ios::binary) << std::string(2560, '\xFF');  // the area of a new chip
  const auto scenario = write_file("stuck.txt", "1 end\n");
  int out[2], err[2];
  ASSERT_EQ(pipe(out), 0);
  ASSERT_EQ(pipe(err), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const rlimit none{0, 0};
    setrlimit(RLIMIT_FSIZE, &none);
    signal(SIGXFSZ, SIG_IGN);  // the write fails with EFBIG instead
    dup2(out[1], STDOUT_FILENO);
    dup2(err[1], STDERR_FILENO);
    execl(kProgram.c_str(), kProgram.c_str(), "--flash", image.c_str(), "--scenario", scenario.c_str(),
          static_cast<char*>(nullptr));
    _exit(127);
  }
  close(out[1]);
  close(err[1]);
  auto drain = [](int fd) {
    std::string text;
    char buf[4096];
    for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
    close(fd);
    return text;
  };
  const auto timeline = drain(out[0]);
  const auto said = drain(err[0]);
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << status;
  EXPECT_EQ(said, "korvalt-sim: cannot write the flash image " + image + ": File too large\n");
  EXPECT_NE(timeline.find("reset: power-on"), std::string::npos) << "the timeline up to there";
}


// The trace holds every processed sample: the averaged sample the measure
// was formed from, and what it left in the thresholds, alarms and outputs.
TEST(SimProgram, TraceFollowsEverySampleIntoTheMeasureTheAlarmAndItsOutput) {
  const auto scenario = write_file("trace.txt", kKnockScenario);
  const auto csv = temp("trace.csv");
  ASSERT_EQ(run("--scenario " + scenario + " --trace " + csv + " --timeline " + temp("trace_t.txt")), 0);
  const auto rows = lines_of(read_file(csv));
  ASSERT_GT(rows.size(), 1000u) << "about a hundred samples a second for 11 s";
  EXPECT_EQ(rows[0],
            "time_s,x_g,y_g,z_g,measure_g,light_threshold_g,severe_threshold_g,light_alarm,severe_alarm,"
            "pin8_light_alarm,pin9_severe_alarm,pin10_tilt_rocking,pin11_tilt_permanent,pin7_led1,pin6_led2");
  double last = -1, severe_from = -1, severe_to = -1, peak = 0;
  for (std::size_t i = 1; i < rows.size(); ++i) {
    const auto f = fields_of(rows[i]);
    ASSERT_EQ(f.size(), 15u) << rows[i];
    const double t = std::stod(f[0]), x = std::stod(f[1]), y = std::stod(f[2]), z = std::stod(f[3]);
    const double measure = std::stod(f[4]);
    EXPECT_GT(t, last);
    last = t;
    // The firmware's measure is the magnitude of this very average.
    EXPECT_NEAR(measure, std::sqrt(x * x + y * y + z * z), 0.0045) << rows[i];
    EXPECT_EQ(f[5], "3.0000");
    EXPECT_EQ(f[6], "5.0000");
    EXPECT_EQ(f[7], f[9]) << "light output follows its flag: " << rows[i];
    EXPECT_EQ(f[8], f[10]) << "severe output follows its flag: " << rows[i];
    peak = std::max(peak, measure);
    if (f[8] == "1" && severe_from < 0) severe_from = t;
    if (f[8] == "0" && severe_from >= 0 && severe_to < 0) severe_to = t;
  }
  EXPECT_NEAR(peak, 6.0, 0.05);
  // The timeline's pin 9 edges lie within one sample of the trace's.
  const auto timeline = read_file(temp("trace_t.txt"));
  const auto high = timeline.find("] pin 9 HIGH");
  const auto low = timeline.find("] pin 9 LOW", high);
  ASSERT_NE(low, std::string::npos);
  EXPECT_NEAR(severe_from, std::stod(timeline.substr(timeline.rfind('[', high) + 1)), 0.012);
  EXPECT_NEAR(severe_to, std::stod(timeline.substr(timeline.rfind('[', low) + 1)), 0.012);
  EXPECT_NEAR(severe_to - severe_from, 10.0, 0.2) << "first-start settings: 10 s";
}

TEST(SimProgram, PlotShowsTheMeasureThresholdsAlarmsAndEvents) {
  const auto scenario = write_file("plot.txt", "0.3 knock z 3.5 150\n2 knock z 6 150\n13 end\n");
  const auto svg = temp("run.svg");
  std::remove(svg.c_str());
  ASSERT_EQ(run("--scenario " + scenario + " --plot " + svg + " > /dev/null"), 0);
  const auto picture = read_file(svg);
  for (const char* text : {"korvalt-sim: plot.txt", "measure", "signal |a| (each sample read)",
                           "light threshold", "severe threshold", "light alarm", "severe alarm", "knock z 3.5 150",
                           "knock z 6 150"})
    EXPECT_TRUE(holds(text, picture)) << text;

  // A picture that cannot be made is refused before the run.
  for (const std::string bad : {temp("run.pdf"), temp("no_such_dir") + "/run.png"}) {
    const bool before_run = holds(".pdf", bad);
    EXPECT_EQ(run("--scenario " + scenario + " --plot " + bad + " > " + temp("plot_out") + " 2> " + temp("plot_err")),
              2 << 8);
    EXPECT_TRUE(holds("korvalt-sim: " + bad + ": ", read_file(temp("plot_err")))) << read_file(temp("plot_err"));
    if (before_run) EXPECT_EQ(read_file(temp("plot_out")), "");
  }
}

// --show keeps the kinds asked for and nothing else; the kinds together
// are the whole timeline.
// Each erase and page write the firmware issues, at its time, with what
// became of it: cut by a power cut armed for it (the power-on follows at
// once), refused by a locked flash.
TEST(SimProgram, FlashLinesTellEachOperationAndWhatBecameOfIt) {
  const auto scenario = write_file("flash_lines.txt", "0.5 power-cut nvm 2\n0.6 write 0x0C 7\n1.5 fault flash-locked\n"
                                                      "1.6 write 0x0C 8\n2 end\n");
  const auto file = temp("flash_lines_timeline.txt");
  ASSERT_EQ(run("--scenario " + scenario + " --show flash,resets --timeline " + file), 0);
  const auto lines = lines_of(read_file(file));
  const auto cut = std::find_if(lines.begin(), lines.end(), [](const std::string& l) {
    return holds("] flash: erase row 0x00400000 not started: power cut", l);
  });
  ASSERT_NE(cut, lines.end());
  ASSERT_NE(cut + 1, lines.end());
  EXPECT_EQ(cut->substr(0, 14) + "reset: power-on", *(cut + 1));
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                          [](const std::string& l) { return holds("] flash: erase row 0x00400400 refused: locked", l); }));
  ASSERT_EQ(run("--scenario " + scenario + " --timeline " + file), 0);
  EXPECT_FALSE(holds("flash:", read_file(file))) << "off by default";
}

TEST(SimProgram, ShowPicksTimelineKinds) {
  auto timeline = [](const std::string& show) {
    const auto file = temp("show_" + show + ".txt");
    EXPECT_EQ(run((show.empty() ? "" : "--show " + show) + " --timeline " + file), 0);
    auto lines = lines_of(read_file(file));
    std::erase_if(lines, [](const std::string& l) { return holds("] summary: ", l); });
    return lines;
  };
  const std::map<std::string, std::vector<std::string>> kinds = {
      {"serial", {"serial: "}},          {"frames", {"frame: "}},        {"config", {"config: "}},
      {"pins", {"pin 8 ", "pin 9 ", "pin 10 ", "pin 11 "}}, {"led", {"pin 6 ", "pin 7 "}},
      {"alarms", {"alarm: "}},           {"resets", {"reset: "}},        {"scenario", {"scenario: "}},
  };
  std::size_t shown = 0;
  for (const auto& [kind, prefixes] : kinds) {
    const auto lines = timeline(kind);
    EXPECT_FALSE(lines.empty()) << kind;
    shown += lines.size();
    for (const auto& l : lines)
      EXPECT_TRUE(std::any_of(prefixes.begin(), prefixes.end(),
                              [&](const std::string& p) { return l.compare(14, p.size(), p) == 0; }))
          << kind << ": " << l;
  }
  // The flash operations only when named: the default is every other kind.
  EXPECT_EQ(shown, timeline("").size());
  const auto flash = timeline("flash");
  EXPECT_FALSE(flash.empty());
  for (const auto& l : flash) EXPECT_TRUE(l.compare(14, 7, "flash: ") == 0) << l;
  EXPECT_EQ(timeline("led,pins").size(), timeline("pins").size() + timeline("led").size());
  EXPECT_EQ(run("--show serial,bogus > /dev/null 2> " + temp("show_err")), 2 << 8);
  EXPECT_TRUE(holds("--show: unknown kind 'bogus' (the kinds: serial, frames, config, pins, led, alarms, resets, "
                    "scenario, flash)",
                    read_file(temp("show_err"))));
}

// alarm: lines say when each level latches, with the event values the
// firmware latched it with (its own debug message shows the same), and when
// it ends.
TEST(SimProgram, AlarmLinesCarryTheEventValuesOfTheDebugMessage) {
  ASSERT_EQ(run("--show alarms,serial --timeline " + temp("alarm_t.txt")), 0);
  const auto lines = lines_of(read_file(temp("alarm_t.txt")));
  std::vector<std::string> alarms;
  std::vector<std::pair<std::string, std::string>> detections;  // level, "tr:... - pk:... - al:..."
  std::string level;
  for (const auto& l : lines) {
    if (holds("] alarm: ", l)) alarms.push_back(l.substr(14));
    if (holds("serial: Detectado impacto ", l)) level = holds("grave", l) ? "severe" : "light";
    if (holds("serial: tr:", l)) detections.emplace_back(level, l.substr(l.find("tr:")));
  }
  // The demonstration: the light alarm, its end; light and severe, their ends.
  auto count = [&](const std::string& what) {
    return std::count_if(alarms.begin(), alarms.end(), [&](const std::string& a) { return a.rfind(what, 0) == 0; });
  };
  EXPECT_EQ(alarms.size(), 6u);
  EXPECT_EQ(count("alarm: light latched: "), 2);
  EXPECT_EQ(count("alarm: light ended after 2.9"), 2) << "the 3 s the demonstration writes, counted in 100 ms";
  EXPECT_EQ(count("alarm: severe latched: "), 1);
  EXPECT_EQ(count("alarm: severe ended after 3.9"), 1);
  // The debug message's "tr:3.49 - pk:3.49 - al:3.49" as an alarm line has it.
  ASSERT_GE(detections.size(), 2u);
  for (const auto& [lvl, values] : detections) {
    float tr = 0, pk = 0, al = 0;
    ASSERT_EQ(std::sscanf(values.c_str(), "tr:%f - pk:%f - al:%f", &tr, &pk, &al), 3) << values;
    char expected[100];
    std::snprintf(expected, sizeof expected, "alarm: %s latched: tr %.2f g, pk %.2f g, al %.2f g", lvl.c_str(), tr, pk,
                  al);
    EXPECT_EQ(count(expected), 1) << expected;
  }
}

// Everything a scenario names or sends is checked when it is loaded: the
// run never starts, and the message names the line.
TEST(SimProgram, ScenarioProblemsAreFoundAtLoadWithTheirLine) {
  write_file("bad_recording.csv", "rate_hz,200\n0.1,0.2\n");
  std::string long_write = "0.2 write 0";
  for (int i = 0; i < 116; ++i) long_write += " 1";
  struct Case {
    std::string text;
    std::string message;
  };
  const Case cases[] = {
      {"0.1 debug\n5 replay missing.csv\n6 end\n", ":2: replay missing.csv: "},
      {"0.1 debug\n0.2 rest x\n5 replay bad_recording.csv\n", ":3: replay bad_recording.csv: "},
      {long_write + "\n", ":1: write carries at most 115 bytes (one request), not 116"},
  };
  for (const auto& c : cases) {
    const auto scenario = write_file("load_check.txt", c.text);
    EXPECT_EQ(run("--scenario " + scenario + " > " + temp("load_out") + " 2> " + temp("load_err")), 2 << 8);
    const auto said = read_file(temp("load_err"));
    EXPECT_TRUE(holds("korvalt-sim: " + scenario + c.message, said)) << said;
    EXPECT_EQ(read_file(temp("load_out")), "") << "refused before the run: " << c.message;
  }
}

// Without "end" a scenario runs on until its last request has had its
// answer, and the summary says where and why it stopped.
TEST(SimProgram, AScenarioWithoutEndRunsOnUntilItsLastRequestIsAnswered) {
  struct Case {
    std::string text;
    std::string reason;
    double from, to;  // where the run ends, in virtual seconds
  };
  const Case cases[] = {
      {"0.5 read 0 21\n", "ran on 3.5 s after the response to its last request (at 0.5", 4.0, 4.2},
      {"0.5 knock z 3.5 150\n", "ran on 3.5 s after its last event", 4.0, 4.01},
      // Two requests at once: both fail the check and nothing answers.
      {"0.5 read 0 21\n0.5 read 0 21\n", "ran on 10.0 s after its last event; the last request got no response",
       10.5, 10.51},
  };
  for (const auto& c : cases) {
    const auto scenario = write_file("open_end.txt", c.text);
    ASSERT_EQ(run("--scenario " + scenario + " --timeline " + temp("open_end_t.txt")), 0);
    const auto timeline = read_file(temp("open_end_t.txt"));
    EXPECT_TRUE(holds("summary: the scenario has no 'end': " + c.reason, timeline)) << timeline;
    const auto at = timeline.find("summary: virtual time ");
    ASSERT_NE(at, std::string::npos);
    const double end = std::stod(timeline.substr(at + 22));
    EXPECT_GE(end, c.from) << c.text;
    EXPECT_LT(end, c.to) << c.text;
    if (c.from < 5) EXPECT_EQ(holds("frame: read", timeline), holds("read", c.text));
  }
}

// With a serial endpoint and no scenario the device is the client's alone:
// no demonstration request goes on the line, the stored settings stay.
TEST(SimProgram, WithAnEndpointAndNoScenarioTheDeviceIsLeftToTheClient) {
  const auto image = temp("endpoint.flash");
  std::remove(image.c_str());
  const auto device = temp("device.bin");
  ASSERT_EQ(run("--flash " + image + " --serial stdio --until 5 --timeline " + temp("endpoint_t.txt") +
                " < /dev/null > " + device),
            0);
  const auto first = read_file(image);
  // The README's example: one "@DBG", debug goes on once and stays on.
  ASSERT_EQ(std::system(("printf '@DBG\\r\\n' | " + kProgram + " --flash " + image +
                         " --serial stdio --until 5 2>" + temp("endpoint_t2.txt") + " > " + device)
                            .c_str()),
            0);
  const auto bytes = read_file(device);
  EXPECT_EQ(bytes.rfind(kBanner, 0), 0u);
  std::size_t toggles = 0;
  for (auto at = bytes.find("Debug O"); at != std::string::npos; at = bytes.find("Debug O", at + 1)) ++toggles;
  EXPECT_EQ(toggles, 1u) << bytes;
  EXPECT_TRUE(holds("X:0.00\r\nY:0.00\r\nZ:1.00\r\n", bytes)) << "status blocks follow";
  for (const auto& t : {read_file(temp("endpoint_t.txt")), read_file(temp("endpoint_t2.txt"))}) {
    EXPECT_FALSE(holds("scenario:", t));
    EXPECT_FALSE(holds("frame:", t));
  }
  EXPECT_EQ(read_file(image), first) << "the settings are the client's";
  // The client's bytes are on the timeline when they go on the line.
  EXPECT_TRUE(holds("] pc: 6 bytes from the client: 40 44 42 47 0D 0A\n", read_file(temp("endpoint_t2.txt"))));

  // Without --until the run ends 3.5 s after standard input does.
  ASSERT_EQ(run("--serial stdio < /dev/null > /dev/null 2>" + temp("endpoint_t4.txt")), 0);
  const auto ended = read_file(temp("endpoint_t4.txt"));
  EXPECT_TRUE(holds("summary: standard input ended at 0.0", ended) && holds(": ran on 3.5 s", ended)) << ended;
  EXPECT_TRUE(holds("summary: virtual time 3.5", ended)) << ended;

  // Asked for, the demonstration plays with an endpoint too.
  ASSERT_EQ(run("--demo --serial stdio --until 2 < /dev/null > /dev/null 2>" + temp("endpoint_t3.txt")), 0);
  EXPECT_TRUE(holds("scenario: write 6 3", read_file(temp("endpoint_t3.txt"))));
}

TEST(SimProgram, BadOptionsAreRefusedBeforeTheRunWithAReadableMessage) {
  const auto readonly = temp("readonly.flash");
  std::remove(readonly.c_str());
  ASSERT_EQ(run("--flash " + readonly + " --until 0 > /dev/null"), 0);
  ASSERT_EQ(std::system(("chmod a-w " + readonly).c_str()), 0);
  const auto image = read_file(readonly);
  struct Case {
    std::string args;
    std::string message;
  };
  const Case cases[] = {
      {"--until nan", "--until nan: give a time in virtual seconds, 0 or more"},
      {"--until -1", "--until -1: give a time in virtual seconds"},
      {"--until 2.4e12", "--until 2.4e+12: beyond the longest run the virtual clock can count, 2305843009210 s"},
      {"--until 1e400", "--until inf: give a time in virtual seconds"},
      {"--demo --scenario " + temp("readonly.flash"), "--demo and --scenario"},
      {"--wait-client", "--wait-client waits for a client of the pseudo-terminal"},
      {"--flash " + readonly, "flash image " + readonly + " is read-only"},
      {"--plot " + temp("none/run.png"), temp("none/run.png") + ": the folder " + temp("none") + " does not exist; make it first"},
  };
  for (const auto& c : cases) {
    const auto out = temp("badopt_out");
    const auto err = temp("badopt_err");
    EXPECT_EQ(run(c.args + " > " + out + " 2> " + err), 2 << 8) << c.args;
    const auto said = read_file(err);
    EXPECT_TRUE(holds("korvalt-sim: " + c.message, said)) << c.args << ": " << said;
    EXPECT_LT(said.size(), 200u) << said;
    EXPECT_EQ(read_file(out), "") << c.args << ": refused before the run";
  }
  EXPECT_EQ(read_file(readonly), image);
  ASSERT_EQ(std::system(("chmod u+w " + readonly).c_str()), 0);
  // What the command-line parser refuses has the same status.
  for (const char* args : {"--bogus", "--serial tty", "--until", "--until abc", "--start-ms x", "extra"}) {
    EXPECT_EQ(run(std::string(args) + " > /dev/null 2> " + temp("badopt_err")), 2 << 8) << args;
    EXPECT_NE(read_file(temp("badopt_err")), "") << args;
  }
}

// korvalt-sim on a pseudo-terminal, and a serial client of its own as
// picocom or a PC tool would be: opens the terminal korvalt-sim names, raw
// 38400 8N1.
class PtyRun {
 public:
  // `args` after the program's name, "--serial pty" among them.
  explicit PtyRun(std::vector<std::string> args) {
    int err_pipe[2];
    if (pipe(err_pipe) != 0) return;
    child_ = fork();
    if (child_ == 0) {
      dup2(err_pipe[1], STDERR_FILENO);
      close(err_pipe[0]);
      const int null = open("/dev/null", O_WRONLY);
      dup2(null, STDOUT_FILENO);
      std::vector<char*> argv{const_cast<char*>(kProgram.c_str())};
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(kProgram.c_str(), argv.data());
      _exit(127);
    }
    close(err_pipe[1]);
    err_ = err_pipe[0];
    while (said_.find('\n') == std::string::npos && readable(err_)) {
      char c;
      if (read(err_, &c, 1) != 1) break;
      said_.push_back(c);
    }
    if (said_.rfind("serial: /dev/pts/", 0) == 0) path_ = said_.substr(8, said_.find('\n') - 8);
  }
  ~PtyRun() {
    if (fd_ >= 0) close(fd_);
    if (child_ > 0 && !waited_) {
      kill(child_, SIGTERM);
      waitpid(child_, nullptr, 0);
    }
    if (err_ >= 0) close(err_);
  }
  const std::string& path() const { return path_; }
  const std::string& said() const { return said_; }

  // Opens the terminal as picocom does: raw, and what waits in it flushed;
  // by the path korvalt-sim printed, or by another name for it.
  bool open_client(const std::string& name = {}) {
    fd_ = open((name.empty() ? path_ : name).c_str(), O_RDWR | O_NOCTTY);
    if (fd_ < 0) return false;
    termios t{};
    if (tcgetattr(fd_, &t) != 0) return false;
    cfmakeraw(&t);
    cfsetispeed(&t, B38400);
    cfsetospeed(&t, B38400);
    tcflush(fd_, TCIFLUSH);
    return tcsetattr(fd_, TCSANOW, &t) == 0;
  }
  // Reads until `enough` holds of what came, or the time-out.
  std::string read_until(const std::function<bool(const std::string&)>& enough) {
    std::string got;
    while (!enough(got) && readable(fd_)) {
      char buf[256];
      const ssize_t n = read(fd_, buf, sizeof buf);
      if (n <= 0) break;
      got.append(buf, static_cast<std::size_t>(n));
    }
    return got;
  }
  bool send(const std::vector<std::uint8_t>& bytes) {
    return write(fd_, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  }
  void interrupt() { kill(child_, SIGINT); }
  int exit_status() {
    int status = 0;
    waitpid(child_, &status, 0);
    waited_ = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  bool readable(int fd) const {
    pollfd p{fd, POLLIN, 0};
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - std::chrono::steady_clock::now());
    return left.count() > 0 && poll(&p, 1, static_cast<int>(left.count())) > 0;
  }
  pid_t child_ = -1;
  int err_ = -1;
  int fd_ = -1;
  bool waited_ = false;
  std::string said_;
  std::string path_;
  std::chrono::steady_clock::time_point deadline_ = std::chrono::steady_clock::now() + std::chrono::seconds(15);
};

TEST(SimProgram, SerialClientReadsTheBannerAndGetsItsAnswerOnThePty) {
  const auto scenario = write_file("pty.txt", "0 rest z\n");
  PtyRun run({"--serial", "pty", "--wait-client", "--scenario", scenario, "--until", "2", "--timeline", "/dev/null"});
  ASSERT_FALSE(run.path().empty()) << run.said();
  ASSERT_TRUE(run.open_client());
  run.read_until([](const std::string& got) { return holds(kBanner, got); });

  // A read request of the settings gets its response frame.
  ASSERT_TRUE(run.send(korvalt::protocol::read_request(0, 21)));
  const std::size_t frame_size = korvalt::protocol::kFrameOverhead + 21;
  const auto reply = run.read_until([&](const std::string& got) { return got.size() >= frame_size; });
  ASSERT_EQ(reply.size(), frame_size);
  const auto decoded = korvalt::protocol::decode_response(std::vector<std::uint8_t>(reply.begin(), reply.end()));
  ASSERT_TRUE(std::holds_alternative<korvalt::protocol::Response>(decoded));
  const auto& response = std::get<korvalt::protocol::Response>(decoded);
  EXPECT_EQ(response.command, 0);
  EXPECT_TRUE(response.done());
  EXPECT_EQ(response.data.size(), 21u);
  EXPECT_EQ(run.exit_status(), 0);
}

// A client that opens the port late, and flushes it on opening as picocom
// does, still sees the banner: the device powers on when it opens.
TEST(SimProgram, WaitClientPowersOnWhenTheClientOpens) {
  const auto timeline = temp("wait_timeline.txt");
  PtyRun run({"--serial", "pty", "--wait-client", "--until", "1", "--timeline", timeline});
  ASSERT_FALSE(run.path().empty()) << run.said();
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  ASSERT_TRUE(run.open_client());
  const auto got = run.read_until([](const std::string& g) { return holds(kBanner, g); });
  EXPECT_EQ(got.substr(0, kBanner.size()), kBanner);
  EXPECT_EQ(run.exit_status(), 0);
  EXPECT_TRUE(holds("[   0.000000] reset: power-on", read_file(timeline)));
}

// --pace runs the device's clock a whole number of times faster than the
// wall's, paced all the same: 4 virtual seconds at 8 times take half a second.
TEST(SimProgram, PaceRunsThePtyFasterThanRealTimeAndStillPaced) {
  PtyRun run({"--serial", "pty", "--wait-client", "--pace", "8", "--until", "4", "--timeline", "/dev/null"});
  ASSERT_FALSE(run.path().empty()) << run.said();
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(run.open_client());
  EXPECT_EQ(run.exit_status(), 0);
  const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_GE(took, 0.5);
  EXPECT_LT(took, 3.0) << "paced at 8 times, not at real time";
}

// Paced to wall time, the device runs at most 1 ms ahead of the wall clock,
// whatever the client does: its bytes reach the client no sooner than 1 ms
// before their time, and what the client sends goes on the device's line at
// most 1 ms after it came. A client that sends a request a byte at a time
// wakes the run once a byte; the device must not run on at each. (How late
// the bytes come depends on the host's load; the backup benchmark measures
// that.)
TEST(SimProgram, ThePacedDeviceRunsAtMost1msAheadOfTheWallClockWhateverTheClientSends) {
  const auto timeline = temp("paced_timeline.txt");
  PtyRun run({"--serial", "pty", "--wait-client", "--until", "1.2", "--timeline", timeline});
  ASSERT_FALSE(run.path().empty()) << run.said();
  ASSERT_TRUE(run.open_client());
  run.read_until([](const std::string& got) { return holds(kBanner, got); });
  const std::size_t frame_size = korvalt::protocol::kFrameOverhead + 21;
  for (int i = 0; i < 4; ++i) {
    for (const std::uint8_t byte : korvalt::protocol::read_request(0, 21)) {
      ASSERT_TRUE(run.send({byte}));
      std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
    EXPECT_EQ(run.read_until([&](const std::string& got) { return got.size() >= frame_size; }).size(), frame_size);
  }
  ASSERT_EQ(run.exit_status(), 0);
  const auto text = read_file(timeline);
  std::smatch out, in;
  ASSERT_TRUE(std::regex_search(text, out, std::regex(R"(reached the client from (-?[\d.]+) to -?[\d.]+ ms after )"
                                                      R"(their paced time \(\d+ of (\d+) writes)")))
      << text;
  ASSERT_TRUE(std::regex_search(text, in, std::regex(R"(line at most (-?[\d.]+) ms after they came)"))) << text;
  EXPECT_GE(std::stod(out[1]), -1.0) << "bytes handed over more than 1 ms early";
  EXPECT_GT(std::stoi(out[2]), 4);
  EXPECT_LE(std::stod(in[1]), 1.0) << "the client's bytes went on the line more than 1 ms after they came";
}

// --pty-link: a name the script chose leads to the terminal while the run
// lasts and is gone after it; a link an earlier run left is taken over, and
// a file of the user's is neither replaced nor removed.
TEST(SimProgram, PtyLinkNamesTheTerminalForTheRun) {
  const auto link = temp("sensor-port");
  std::filesystem::create_symlink("/dev/pts/nothing-here", link);  // left by a killed run
  {
    PtyRun run({"--serial", "pty", "--pty-link", link, "--wait-client", "--until", "1", "--timeline", "/dev/null"});
    ASSERT_FALSE(run.path().empty()) << run.said();
    EXPECT_EQ(std::filesystem::read_symlink(link), run.path());
    ASSERT_TRUE(run.open_client(link));
    const auto got = run.read_until([](const std::string& g) { return holds(kBanner, g); });
    EXPECT_TRUE(holds(kBanner, got));
    EXPECT_EQ(run.exit_status(), 0);
  }
  EXPECT_FALSE(std::filesystem::is_symlink(link)) << "removed at the end of the run";

  const auto mine = write_file("my-notes.txt", "keep me\n");
  const auto err = temp("link_err.txt");
  EXPECT_EQ(run("--serial pty --pty-link " + mine + " --until 1 2>" + err + " >/dev/null") >> 8, 2);
  EXPECT_TRUE(holds("--pty-link " + mine + ": the path exists and is not a link", read_file(err))) << read_file(err);
  EXPECT_EQ(read_file(mine), "keep me\n");
  EXPECT_EQ(run("--pty-link " + link + " --until 1 2>" + err + " >/dev/null") >> 8, 2);
  EXPECT_TRUE(holds("use it with --serial pty", read_file(err))) << read_file(err);
}

// Bytes the client did not take are counted and reported.
TEST(SimProgram, BytesNoClientReadAreReportedAsLost) {
  const auto scenario = write_file("unread.txt", "0.5 mode select diagnostic\n40 end\n");
  const auto timeline = temp("unread_timeline.txt");
  PtyRun run({"--serial", "pty", "--scenario", scenario, "--fast", "--timeline", timeline});
  ASSERT_EQ(run.exit_status(), 0);
  const auto lines = lines_of(read_file(timeline));
  const auto serial = std::find_if(lines.begin(), lines.end(),
                                   [](const std::string& l) { return holds("summary: serial pty /dev/pts/", l); });
  ASSERT_NE(serial, lines.end());
  EXPECT_TRUE(holds(" from it; ", *serial) && holds("bytes lost: the other side did not read them", *serial))
      << *serial;
}

// ---- The README's korvalt-sim examples ---------------------------------------
// tests/readme_examples.py runs every one; these check what they show.

// The README's korvalt-sim section: its command lines and its files, by the
// example markers before their blocks.
struct ReadmeExamples {
  std::string text;                                  // the section
  std::vector<std::string> commands;                 // in order
  std::map<std::string, std::string> files;          // name, content
};

ReadmeExamples readme_examples() {
  const auto all = read_file(KORVALT_README);
  const auto from = all.find("## korvalt-sim");
  ReadmeExamples out;
  out.text = all.substr(from, all.find("### Speed", from) - from);
  std::istringstream in(out.text);
  std::string line, marker, block;
  bool inside = false;
  while (std::getline(in, line)) {
    if (line.rfind("<!-- example: ", 0) == 0) marker = line.substr(14, line.size() - 14 - 4);
    if (line.rfind("```", 0) == 0) {
      if (inside && marker.rfind("file ", 0) == 0) out.files[marker.substr(5)] = block;
      if (inside) marker.clear();
      inside = !inside;
      block.clear();
      continue;
    }
    if (!inside) continue;
    block += line + "\n";
    if (marker == "commands" && !line.empty() && line[0] != '#') out.commands.push_back(line);
  }
  return out;
}

std::string command_with(const ReadmeExamples& examples, const std::string& what) {
  for (const auto& c : examples.commands)
    if (holds(what, c)) return c;
  ADD_FAILURE() << "no README command with " << what;
  return {};
}

// The README's picture is what the command beside it draws, byte for byte
// (scripts/pictures draws the committed one), and the fall raises both
// alarms. The command writes into the folder it runs in, never into the
// repository's examples/.
TEST(Readme, ThePictureIsWhatTheCommandBesideItDraws) {
  const auto examples = readme_examples();
  const auto command = command_with(examples, "--scenario examples/sisfall_fall.txt --plot fall.png");
  ASSERT_TRUE(holds("![", examples.text) && holds("](examples/sisfall_fall.png)", examples.text));
  const auto folder = temp("picture");
  std::filesystem::create_directories(folder);
  std::filesystem::copy(std::string(KORVALT_SOURCE_DIR) + "/examples", folder + "/examples",
                        std::filesystem::copy_options::recursive);
  const std::string bin = kProgram.substr(0, kProgram.rfind('/'));
  const auto script = write_file("picture.sh", command + "\n");
  ASSERT_EQ(std::system(("cd " + folder + " && PATH=" + bin + ":$PATH bash " + script + " > " + temp("picture_out"))
                            .c_str()),
            0);
  const auto said = read_file(temp("picture_out"));
  EXPECT_TRUE(holds("alarm: light latched", said) && holds("alarm: severe latched", said)) << said;
  const auto committed = read_file(std::string(KORVALT_SOURCE_DIR) + "/examples/sisfall_fall.png");
  EXPECT_EQ(read_file(folder + "/fall.png"), committed) << "scripts/figures redraws the committed picture";
  EXPECT_EQ(read_file(folder + "/examples/sisfall_fall.png"), committed) << "the example's copy untouched";
}

// The terminal session: the device on a pty waiting for its client, the
// client opening it as picocom does and typing "@DBG" Enter (CR LF with
// --omap crcrlf), then Ctrl-C.
TEST(Readme, TerminalSessionWorksAsWritten) {
  const auto examples = readme_examples();
  const auto line = command_with(examples, "--serial pty");
  ASSERT_TRUE(holds("`picocom -b 38400 --omap crcrlf /dev/pts/N`", examples.text));
  std::istringstream words(line.substr(0, line.find('#')));
  std::vector<std::string> args;
  for (std::string w; words >> w;) args.push_back(w);
  ASSERT_EQ(args.front(), "korvalt-sim");
  args.erase(args.begin());

  PtyRun run(args);
  ASSERT_FALSE(run.path().empty()) << run.said();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the person switches terminals
  ASSERT_TRUE(run.open_client());
  const auto banner = run.read_until([](const std::string& g) { return holds(kBanner, g); });
  EXPECT_EQ(banner.substr(0, kBanner.size()), kBanner);
  ASSERT_TRUE(run.send({'@', 'D', 'B', 'G', '\r', '\n'}));
  const auto after = run.read_until([](const std::string& g) { return holds("Z:1.00\r\n", g); });
  EXPECT_TRUE(holds(" - Debug ON - \r\n", after)) << after;
  EXPECT_TRUE(holds("X:0.00\r\nY:0.00\r\nZ:1.00\r\n", after)) << after;
  run.interrupt();
  EXPECT_EQ(run.exit_status(), 0);
}

// The scenario example with its recording (the CSV example) beside it:
// every request is answered but the write that meets the power cut.
TEST(Readme, ScenarioExampleAnswersEveryRequest) {
  const auto examples = readme_examples();
  ASSERT_EQ(examples.files.count("examples/events.txt"), 1u);
  ASSERT_EQ(examples.files.count("examples/knock.csv"), 1u);
  ASSERT_TRUE(holds("replay knock.csv", examples.files.at("examples/events.txt")));
  command_with(examples, "--scenario examples/events.txt");
  const std::string scenario = std::string(KORVALT_SOURCE_DIR) + "/examples/events.txt";
  EXPECT_EQ(read_file(scenario), examples.files.at("examples/events.txt")) << "the README shows the shipped file";
  ASSERT_EQ(run("--scenario " + scenario + " --timeline " + temp("readme_scenario_t.txt")), 0)
      << read_file(temp("readme_scenario_t.txt"));
  const auto lines = lines_of(read_file(temp("readme_scenario_t.txt")));
  std::vector<std::string> requests, responses;
  std::size_t power_ons = 0;
  for (const auto& l : lines) {
    const auto text = l.substr(14);
    for (const char* r : {"scenario: read", "scenario: write", "scenario: mode"})
      if (text.rfind(r, 0) == 0) requests.push_back(text);
    if (text.rfind("frame: ", 0) == 0) responses.push_back(text);
    if (text == "reset: power-on") ++power_ons;
    EXPECT_FALSE(holds("fallo check", text)) << l;
  }
  ASSERT_EQ(requests.size(), 6u);
  ASSERT_EQ(responses.size(), 5u) << "all but the write that meets the cut";
  for (const auto& r : responses) EXPECT_TRUE(holds("result done", r)) << r;
  EXPECT_TRUE(holds("sub 0 position 12 result done data 05", responses.back())) << "the severe alarm time written";
  EXPECT_EQ(power_ons, 4u) << "power-on, the cut, the cut at the flash operation, the cut that frees the bus";
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
    return l.find("] alarm: light cleared by the reset after 6.8") != std::string::npos;
  })) << "the knock's alarm, still on at the power cut";
}

// The README's worked example of the link: the request is what the
// protocol library builds, and the response is what the device sends back,
// byte for byte; the CRC's check value is the one stated.
TEST(Readme, LinkExampleIsWhatTheDeviceAnswers) {
  const auto readme = read_file(KORVALT_README);
  const auto from = readme.find("<!-- link-example:begin -->"), to = readme.find("<!-- link-example:end -->");
  ASSERT_NE(from, std::string::npos);
  ASSERT_NE(to, std::string::npos);
  std::map<std::string, std::string> frames;  // "request" or "response", as raw bytes
  for (const auto& line : lines_of(readme.substr(from, to - from))) {
    const auto colon = line.find(':');
    if (colon == std::string::npos || line.rfind("<!--", 0) == 0) continue;
    std::istringstream hex(line.substr(colon + 1));
    std::string bytes;
    for (unsigned b; hex >> std::hex >> b;) bytes.push_back(static_cast<char>(b));
    frames[line.substr(0, colon)] = bytes;
  }
  ASSERT_EQ(frames.size(), 2u);
  const auto request = korvalt::protocol::read_request(0, 21);
  EXPECT_EQ(frames["request"], std::string(request.begin(), request.end()));
  const std::string check = "123456789";
  EXPECT_EQ(korvalt::protocol::crc16_modbus(std::vector<std::uint8_t>(check.begin(), check.end())), 0x4B37);
  EXPECT_TRUE(holds("is 0x4B37", readme));

  std::string send = "0.5 send";
  for (unsigned char b : frames["request"]) {
    char two[4];
    std::snprintf(two, sizeof two, " %02X", b);
    send += two;
  }
  const auto scenario = write_file("link_example.txt", send + "\n2 end\n");
  ASSERT_EQ(run("--scenario " + scenario + " --serial stdio < /dev/null > " + temp("link_example.bin") + " 2>/dev/null"), 0);
  EXPECT_EQ(read_file(temp("link_example.bin")), kBanner + frames["response"]);
}

}  // namespace
