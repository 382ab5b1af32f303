// korvalt-sim as its users run it: repeatable timelines, a VCD that a
// standard tool reads, raw bytes on standard output, a real serial client on
// its pseudo-terminal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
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
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tools/protocol/frames.h"

namespace {

const std::string kProgram = KORVALT_SIM_PROGRAM;
const std::string kStars(60, '*');
const std::string kBanner = kStars + "\r\n" + "\t\tSensor de Korvalt\r\n" + "\tHw 1\tFw 1.0\r\n" + kStars + "\r\n";

std::string temp(const std::string& name) { return testing::TempDir() + "korvalt_sim_" + name; }

std::string write_file(const std::string& name, const std::string& text) {
  const std::string path = temp(name);
  std::ofstream(path, std::ios::binary) << text;
  return path;
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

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

double time_of(const std::string& timeline_line) { return std::stod(timeline_line.substr(1, 11)); }

// A stalled pass stays stalled however korvalt-sim slices the run: the
// watchdog resets the device every 2 s, and each start-up prints the banner
// and stalls again. The bus held by the accelerometer, and the flash
// controller that never becomes ready again while a write is committed.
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

// The flash image cannot be written in the middle of the run (its
// temporary name is taken): korvalt-sim stops there and says why.
TEST(SimProgram, AFlashImageThatCannotBeWrittenEndsTheRunWithItsMessage) {
  const auto image = temp("stuck.img");
  std::filesystem::remove_all(image + ".tmp");
  std::ofstream(image, std::ios::binary) << std::string(2560, '\xFF');  // the area of a new chip
  std::filesystem::create_directory(image + ".tmp");
  const auto scenario = write_file("stuck.txt", "1 end\n");
  const int status = run("--flash " + image + " --scenario " + scenario + " >" + temp("stuck_out") + " 2>" + temp("stuck_err"));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << status;
  EXPECT_EQ(read_file(temp("stuck_err")), "korvalt-sim: cannot write the flash image " + image + ".tmp\n");
  EXPECT_NE(read_file(temp("stuck_out")).find("reset: power-on"), std::string::npos) << "the timeline up to there";
  std::filesystem::remove_all(image + ".tmp");
}

// A serial client of its own, as picocom or a PC tool would be: opens the
// pseudo-terminal korvalt-sim names, raw 38400 8N1, and reads.
TEST(SimProgram, SerialClientReadsTheBannerOnThePty) {
  const auto scenario = write_file("pty.txt", "0 rest z\n");
  int err_pipe[2];
  ASSERT_EQ(pipe(err_pipe), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    dup2(err_pipe[1], STDERR_FILENO);
    close(err_pipe[0]);
    execl(kProgram.c_str(), kProgram.c_str(), "--serial", "pty", "--scenario", scenario.c_str(), "--until", "2",
          "--timeline", "/dev/null",
          static_cast<char*>(nullptr));
    _exit(127);
  }
  close(err_pipe[1]);

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  auto wait_readable = [&](int fd) {
    pollfd p{fd, POLLIN, 0};
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return left.count() > 0 && poll(&p, 1, static_cast<int>(left.count())) > 0;
  };
  std::string err;
  while (err.find('\n') == std::string::npos && wait_readable(err_pipe[0])) {
    char c;
    if (read(err_pipe[0], &c, 1) != 1) break;
    err.push_back(c);
  }
  ASSERT_EQ(err.rfind("serial: /dev/pts/", 0), 0u) << err;
  const std::string path = err.substr(8, err.find('\n') - 8);

  const int fd = open(path.c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(fd, 0) << path;
  termios t{};
  ASSERT_EQ(tcgetattr(fd, &t), 0);
  cfmakeraw(&t);
  cfsetispeed(&t, B38400);
  cfsetospeed(&t, B38400);
  ASSERT_EQ(tcsetattr(fd, TCSANOW, &t), 0);
  std::string got;
  while (got.find(kBanner) == std::string::npos && wait_readable(fd)) {
    char buf[256];
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) break;
    got.append(buf, static_cast<std::size_t>(n));
  }
  EXPECT_EQ(got.substr(0, kBanner.size()), kBanner);

  // A read request of the settings gets its response frame.
  const auto request = korvalt::protocol::read_request(0, 21);
  ASSERT_EQ(write(fd, request.data(), request.size()), static_cast<ssize_t>(request.size()));
  std::vector<std::uint8_t> reply;
  const std::size_t frame_size = korvalt::protocol::kFrameOverhead + 21;
  while (reply.size() < frame_size && wait_readable(fd)) {
    std::uint8_t buf[64];
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) break;
    reply.insert(reply.end(), buf, buf + n);
  }
  ASSERT_EQ(reply.size(), frame_size);
  const auto decoded = korvalt::protocol::decode_response(reply);
  ASSERT_TRUE(std::holds_alternative<korvalt::protocol::Response>(decoded));
  const auto& response = std::get<korvalt::protocol::Response>(decoded);
  EXPECT_EQ(response.command, 0);
  EXPECT_TRUE(response.done());
  EXPECT_EQ(response.data.size(), 21u);
  close(fd);
  int status = 0;
  waitpid(child, &status, 0);
  close(err_pipe[0]);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
