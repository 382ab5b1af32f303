// korvalt-ctl as a technician runs it, against the virtual device on a
// pseudo-terminal: korvalt-sim started here, the tool talking to it in real
// time, the device's settings checked afterwards in its flash image.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <libserialport.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/file_contents.h"
#include "tests/support/process_temp.h"
#include "tests/support/stored_area.h"
#include "tools/ctl/backup_file.h"
#include "tools/protocol/config_map.h"
#include "tools/protocol/frames.h"

namespace {

namespace fs = std::filesystem;
namespace proto = korvalt::protocol;
using proto::Bytes;

// The build passes these three paths in as macros, so the tests run the programs of their own
// build.
const std::string kSim = KORVALT_SIM_PROGRAM;
const std::string kCtl = KORVALT_CTL_PROGRAM;
const fs::path kReadme = KORVALT_README;

// Apart per test and per test process: suites of several builds may run at once.
fs::path temp(const std::string& name) {
  // The name comes from the running test, so this must not be called outside one:
  // current_test_info() is null there.
  return korvalt::test::process_temp("ctl_" + std::string(testing::UnitTest::GetInstance()->current_test_info()->name()) +
                                     "_" + name);
}

using korvalt::test::read_file;

Bytes read_bytes(const fs::path& path) {
  const auto s = read_file(path);
  return Bytes(s.begin(), s.end());
}

// korvalt-sim on a pseudo-terminal with its own flash image. Without a
// scenario it would play its demonstration, so it is given one that only
// ends, far away.
class VirtualSensor {
 public:
  explicit VirtualSensor(const std::string& name, const std::string& scenario = "600 end\n",
                         const Bytes& flash = {}, const std::string& options = "")
      : flash_(temp(name + "_flash.bin")), timeline_(temp(name + "_timeline.txt")) {
    const auto scenario_file = temp(name + "_scenario.txt");
    std::ofstream(scenario_file) << scenario;
    fs::remove(flash_);
    if (!flash.empty()) std::ofstream(flash_, std::ios::binary).write(reinterpret_cast<const char*>(flash.data()), flash.size());
    start(kSim + " --serial pty --scenario " + scenario_file.string() + " --flash " + flash_.string() + " --timeline " +
              timeline_.string() + " " + options,
          fs::current_path());
  }
  // A command line as a person types it, run by the shell in `dir`.
  struct Typed {};
  VirtualSensor(Typed, const std::string& command, const fs::path& dir) { start(command, dir); }
  ~VirtualSensor() { stop(); }

  const std::string& port() const { return port_; }
  // Stops the device and returns its flash image.
  Bytes flash() {
    // The process has to end first so that the image read is its final one. After this call the
    // port is gone, so tests do it last.
    stop();
    return read_bytes(flash_);
  }
  std::string timeline() const { return read_file(timeline_); }
  // The first line it prints: "serial: /dev/pts/N".
  const std::string& said() const { return said_; }
  void stop() {
    // This makes a second stop harmless, and it matters beyond that: kill with a pid of -1 would
    // signal every process the user may signal.
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    // Waiting removes the zombie and makes sure that the device writes nothing more once stop()
    // returns.
    waitpid(pid_, nullptr, 0);
    close(err_);
    pid_ = -1;
  }

 private:
  // Forks the command with its error output on a pipe and returns only once the first line has
  // named the port, so a constructed sensor can be used at once.
  void start(const std::string& command, const fs::path& dir) {
    int err[2];
    if (pipe(err) != 0) throw std::runtime_error("pipe");
    pid_ = fork();
    if (pid_ == 0) {
      dup2(err[1], STDERR_FILENO);
      close(err[0]);
      // The child leaves with _exit, because a normal exit would run the test program's own exit
      // handlers and flush its buffers a second time.
      if (chdir(dir.c_str()) != 0) _exit(127);
      // The exec inside the shell makes the simulator take over the shell's process, so the
      // SIGTERM of stop() reaches the simulator itself.
      execl("/bin/sh", "sh", "-c", ("exec " + command).c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    // With the parent's copy of the write end closed, a child that dies gives end of file here,
    // and the loop below stops at once.
    close(err[1]);
    err_ = err[0];
    pollfd p{err_, POLLIN, 0};
    // Each wait for a byte is limited to 10 seconds, so a silent simulator cannot hang the test.
    while (said_.find('\n') == std::string::npos && poll(&p, 1, 10000) > 0) {
      char c;
      // Single bytes are read so that nothing after the first newline is taken from the pipe.
      if (read(err_, &c, 1) != 1) break;
      said_.push_back(c);
    }
    if (said_.rfind("serial: ", 0) != 0) throw std::runtime_error("korvalt-sim said: " + said_);
    said_.pop_back();
    // The prefix "serial: " is 8 characters long, and the newline has already been removed.
    port_ = said_.substr(8);
  }

  fs::path flash_, timeline_;
  std::string said_, port_;
  // The value -1 means that no process is running; stop() sets it back.
  pid_t pid_ = -1;
  int err_ = -1;
};

struct Run {
  // The tool's exit code, or -1 if the shell did not exit normally. The tests expect 1 for a
  // device that fails or does not comply, 2 for bad input and 3 for a port problem.
  int status;
  std::string out, err;
};

// The tool as a person runs it, the port named by KORVALT_PORT.
Run ctl(const std::string& port, const std::string& args) {
  // Every call in a test uses the same two files, so their text is read into the result before the
  // next call overwrites it.
  const auto out = temp("out"), err = temp("err");
  // The arguments go to the shell unquoted, which splits them at spaces; one with a space or a
  // special character would need its own quotes.
  const std::string command = "KORVALT_PORT=" + port + " " + kCtl + " " + args + " >" + out.string() + " 2>" + err.string();
  const int raw = std::system(command.c_str());
  return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, read_file(out), read_file(err)};
}

// The store as the device keeps it: the primary area, the last of the image.
Bytes store_of(const Bytes& flash) {
  // Counting back from the end finds the primary area whatever lies before it. The image must hold
  // at least one full area, and the bytes past the store are left out.
  const auto primary = flash.end() - static_cast<std::ptrdiff_t>(korvalt_test::kStoreArea);
  return Bytes(primary, primary + proto::kImageSize);
}
Bytes settings_of(const Bytes& flash) {
  // The copy is named so that both iterators below belong to the same vector.
  const Bytes store = store_of(flash);
  return Bytes(store.begin(), store.begin() + proto::kConfigBytes);
}

// Each pair is an address and its new byte: {3, 35} is a light threshold of 3.5 g over the
// defaults.
Bytes first_start_with(std::initializer_list<std::pair<std::size_t, std::uint8_t>> changes) {
  Bytes b = proto::first_start_block();
  for (auto [at, v] : changes) b[at] = v;
  return b;
}

// As a macro it reports the line of the failing test. The text is evaluated again for the message
// only when the check fails.
#define EXPECT_HAS(text, part) EXPECT_NE((text).find(part), std::string::npos) << (text)

// The changed settings go in one request, from the first changed byte to
// the last: the device takes all of them or none.
TEST(CtlProgram, SetWritesTheChangedSettingsInOneRequestAndTheDeviceKeepsThem) {
  VirtualSensor sensor("set");
  const auto r = ctl(sensor.port(), "set light_threshold=3.5 severe_delay=250ms impact_axis=z");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "impact_axis: magnitude -> z\n"
            "light_threshold: 3.0 g -> 3.5 g\n"
            "severe_delay: 100 ms -> 250 ms\n"
            "wrote address 1-11: 02 01 23 00 64 0a 00 01 32 00 fa\n"
            "verified: the device holds every byte as written\n");
  const auto shown = ctl(sensor.port(), "show --json");
  ASSERT_EQ(shown.status, 0) << shown.err;
  const auto json = nlohmann::json::parse(shown.out);
  ASSERT_EQ(json["settings"].size(), 18u);
  EXPECT_EQ(json["settings"][3]["name"], "light_threshold");
  EXPECT_EQ(json["settings"][3]["value"], "3.5 g");
  EXPECT_EQ(json["settings"][3]["bytes"], nlohmann::json::array({35}));
  EXPECT_EQ(settings_of(sensor.flash()), first_start_with({{1, 2}, {3, 35}, {11, 250}}));
}

TEST(CtlProgram, RefusedValuesAndDryRunsSendNothing) {
  VirtualSensor sensor("refused");
  const auto refused = ctl(sensor.port(), "set light_delay=50 light_threshold=16");
  EXPECT_EQ(refused.status, 2);
  EXPECT_HAS(refused.err, "light_threshold=16.0 g is outside what the device accepts (0.1 g to 15.9 g): it would replace "
                          "it with 3.0 g (it holds 3.0 g now); --force sends it anyway");
  const auto unknown = ctl(sensor.port(), "set light_treshold=3");
  EXPECT_EQ(unknown.status, 2);
  EXPECT_HAS(unknown.err, "unknown setting 'light_treshold'");
  const auto dry = ctl(sensor.port(), "set light_delay=50 --dry-run");
  EXPECT_EQ(dry.status, 0) << dry.err;
  EXPECT_HAS(dry.out, "would write address 5: 32\ndry run: nothing was sent\n");
  EXPECT_EQ(sensor.timeline().find("frame: write"), std::string::npos) << "no write request reached the device";
  EXPECT_EQ(settings_of(sensor.flash()), proto::first_start_block());
}

TEST(CtlProgram, AForcedValueIsRepairedByTheDeviceAndReported) {
  VirtualSensor sensor("forced");
  ASSERT_EQ(ctl(sensor.port(), "set light_threshold=4 permanent_threshold=60").status, 0);
  // The repair value and the value held now are told apart.
  const auto refused = ctl(sensor.port(), "set light_threshold=16");
  EXPECT_EQ(refused.status, 2);
  EXPECT_HAS(refused.err, "light_threshold=16.0 g is outside what the device accepts (0.1 g to 15.9 g): it would replace "
                          "it with 3.0 g (it holds 4.0 g now); --force sends it anyway");
  const auto r = ctl(sensor.port(), "set light_threshold=16 --force");
  EXPECT_EQ(r.status, 1) << "not what was asked";
  EXPECT_EQ(r.err,
            "warning: light_threshold=16.0 g is outside what the device accepts (0.1 g to 15.9 g): it would replace it "
            "with 3.0 g (it holds 4.0 g now); sending it as --force asks\n"
            "light_threshold: sent 16.0 g, the device repaired it to 3.0 g\n"
            "not verified: the device holds something else than was written\n");
  EXPECT_EQ(settings_of(sensor.flash()), first_start_with({{16, 60}})) << "3.0 g again, not the 4.0 g before";
}

// A sensor with settings of its own and bytes in the free part of the store
// is copied onto a fresh one; defaults and a restore bring it back.
TEST(CtlProgram, BackupDefaultsAndRestoreCarryTheWholeStore) {
  // Sample code 2 is 15 samples, and 42 is 4.2 g. Each of the four bytes differs from its default,
  // so a restore that skipped one would show.
  Bytes store = first_start_with({{0, 2}, {3, 42}, {6, 25}, {16, 60}});
  store.resize(proto::kImageSize);
  // Every seventh address after the settings gets the low byte of its own address, so bytes lost
  // or moved in the free part change the comparison.
  for (std::size_t a = 21; a < store.size(); a += 7) store[a] = static_cast<std::uint8_t>(a);
  VirtualSensor original("original", "600 end\n", korvalt_test::committed_area(store));
  const auto backup = temp("backup.json");
  const auto saved = ctl(original.port(), "backup " + backup.string());
  ASSERT_EQ(saved.status, 0) << saved.err;
  EXPECT_HAS(read_file(backup), "\"light_threshold\": \"4.2 g\"");

  const auto defaults = ctl(original.port(), "defaults");
  EXPECT_EQ(defaults.status, 0) << defaults.err;
  // The defaults must really have replaced the user's values, or the restore that follows would
  // prove nothing.
  EXPECT_HAS(defaults.out, "sample_count: 15 samples -> 10 samples\n");

  const auto restored = ctl(original.port(), "restore " + backup.string());
  EXPECT_EQ(restored.status, 0) << restored.err;
  EXPECT_HAS(restored.out, "light_threshold: 3.0 g -> 4.2 g\n");
  // This stops the original, so the backup file is the only source for the fresh sensor below.
  EXPECT_EQ(store_of(original.flash()), store);

  VirtualSensor fresh("fresh");
  const auto cloned = ctl(fresh.port(), "restore " + backup.string());
  EXPECT_EQ(cloned.status, 0) << cloned.err;
  EXPECT_HAS(cloned.out, "more bytes of the store differ\n");
  EXPECT_EQ(store_of(fresh.flash()), store) << "byte for byte";

  std::string edited = read_file(backup);
  // The seven characters are the value with both quotes. Only the readable value changes, so it
  // now contradicts the store bytes in the same file.
  edited.replace(edited.find("\"4.2 g\""), 7, "\"4.5 g\"");
  std::ofstream(temp("edited.json")) << edited;
  // The port is not a sensor, yet the status is 2 and not the 3 of a port problem: the backup is
  // rejected for its own content.
  const auto invalid = ctl("/dev/null", "restore " + temp("edited.json").string());
  EXPECT_EQ(invalid.status, 2);
  EXPECT_HAS(invalid.err, "is not a valid backup: setting \"light_threshold\" is 4.5 g but the store holds 4.2 g");
}

// A restore that the link stops says what it wrote, what it sent without
// an answer and what it never sent, with the settings last; run again once
// the trouble is over, it finishes.
void restore_stopped_then_finished(const std::string& name, const std::string& scenario, const std::string& first_error) {
  Bytes store = first_start_with({{0, 2}, {3, 42}, {6, 25}});
  store.resize(proto::kImageSize);
  for (std::size_t a = 21; a < store.size(); a += 3) store[a] = static_cast<std::uint8_t>(a * 7);
  const auto backup = temp("backup.json");
  std::ofstream(backup) << korvalt::ctl::backup_json(store);
  const auto start = std::chrono::steady_clock::now();
  VirtualSensor sensor(name, scenario, korvalt_test::committed_area(proto::first_start_block()));
  const auto stopped = ctl(sensor.port(), "restore " + backup.string());
  EXPECT_EQ(stopped.status, 1) << stopped.out << stopped.err;
  EXPECT_HAS(stopped.err, first_error);
  EXPECT_HAS(stopped.err, "\nwritten: ");
  EXPECT_HAS(stopped.err, "\nsent without an answer: address ");
  EXPECT_HAS(stopped.err, "\nnot written: address ");
  EXPECT_HAS(stopped.err, ", 0-6 (") << "the settings last";
  EXPECT_HAS(stopped.err, "\nthe settings go last: the device still runs on its own\n");
  EXPECT_HAS(stopped.err, "\nto finish: korvalt-ctl restore " + backup.string());
  std::this_thread::sleep_until(start + std::chrono::seconds(10));  // the scenario's trouble is over
  const auto again = ctl(sensor.port(), "restore " + backup.string());
  EXPECT_EQ(again.status, 0) << again.out << again.err;
  EXPECT_HAS(again.out, "restored " + backup.string());
  EXPECT_EQ(store_of(sensor.flash()), store);
}

// The first cut in the commit of the first write, the second in that of
// its retry.
TEST(CtlProgram, ARestoreStoppedByTwoPowerCutsSaysWhatItWroteAndFinishesWhenRunAgain) {
  restore_stopped_then_finished("cuts", "0.2 power-cut nvm 3\n3.5 power-cut nvm 10\n600 end\n",
                                "korvalt-ctl: stopped at write 1 of 10: no answer: the link is resetting");
}

// Headers of frames longer than the device's buffer, from 1.2 s to 9.2 s.
TEST(CtlProgram, ARestoreStoppedByGarbageOnTheLineSaysWhatItWroteAndFinishesWhenRunAgain) {
  std::string garbage;
  for (int i = 0; i <= 40; ++i) garbage += std::to_string(1.2 + 0.2 * i) + " send 40 4B 4F 56 FF 00 13\n";
  restore_stopped_then_finished("garbage", garbage + "600 end\n", "korvalt-ctl: stopped at write ");
}

// The device only toggles; asked for on twice, it must be on.
// A backup names where it came from and never replaces a file unasked; a
// device that starts as the tool opens its port names itself too.
TEST(CtlProgram, BackupSaysWhenWhoAndFromWhatAndKeepsExistingFiles) {
  const auto dir = temp("origin");
  fs::create_directories(dir);
  VirtualSensor sensor(VirtualSensor::Typed{}, kSim + " --serial pty --wait-client --timeline /dev/null", dir);
  const auto file = dir / "sensor.json";
  std::ofstream(file) << "my notes\n";
  const auto kept = ctl(sensor.port(), "backup " + file.string());
  EXPECT_EQ(kept.status, 2);
  EXPECT_EQ(kept.err, "korvalt-ctl: " + file.string() + " exists: name another file, or add --force to replace it\n");
  EXPECT_EQ(read_file(file), "my notes\n");

  const auto replaced = ctl(sensor.port(), "backup --force " + file.string());
  ASSERT_EQ(replaced.status, 0) << replaced.err;
  const auto j = nlohmann::json::parse(read_file(file));
  EXPECT_EQ(j["tool"], "korvalt-ctl 1.0");
  EXPECT_EQ(j["device"], "Hw 1 Fw 1.0") << "from the banner of the start the port's opening caused";
  const std::string written = j["written"];
  EXPECT_EQ(written.size(), 20u) << written;
  EXPECT_EQ(written.substr(0, 2), "20");
  EXPECT_EQ(written.back(), 'Z');
}

// A backup as korvalt-ctl wrote it before the keys of its origin existed.
TEST(CtlProgram, ABackupWithoutItsOriginStillRestores) {
  const auto old = kReadme.parent_path() / "tests/data/backup_without_identity.json";
  ASSERT_TRUE(fs::exists(old));
  VirtualSensor sensor("old_backup");
  const auto r = ctl(sensor.port(), "restore " + old.string());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_HAS(r.out, "light_threshold: 3.0 g -> 4.2 g");
  EXPECT_EQ(settings_of(sensor.flash()), first_start_with({{3, 42}, {7, 1}, {11, 250}}));
}

// The device only toggles; asked for on twice, it must be on.
TEST(CtlProgram, DebugOnTwiceLeavesItOn) {
  VirtualSensor sensor("debug");
  const auto first = ctl(sensor.port(), "debug on");
  EXPECT_EQ(first.status, 0) << first.err;
  EXPECT_EQ(first.out, "debug on: the device says \" - Debug ON - \"\n");
  // This toggle turns debug off, so the tool has to read the device's answer and toggle again. The
  // timeline below shows it as ON, OFF, ON.
  const auto second = ctl(sensor.port(), "debug on");
  EXPECT_EQ(second.status, 0) << second.err;
  EXPECT_EQ(second.out, first.out);
  // A request at once after the toggle is held back until the device has
  // dropped the toggle; sent earlier, it would toggle debug once more.
  EXPECT_EQ(ctl(sensor.port(), "get light_threshold").out, "light_threshold=3.0 g\n");
  // With debug on, the device prints its status block once a second.
  const auto watched = ctl(sensor.port(), "monitor --seconds 1.2");
  EXPECT_HAS(watched.out, "  text  Z:1.00\n");
  const auto timeline = sensor.timeline();
  std::vector<std::string> toggles;
  // The search for the closing dash starts 3 characters on, to skip the opening one. In " - Debug
  // ON - " it is found at offset 11, and 3 more characters complete the text of 14.
  for (std::size_t at = timeline.find(" - Debug "); at != std::string::npos; at = timeline.find(" - Debug ", at + 1))
    toggles.push_back(timeline.substr(at, timeline.find(" - ", at + 3) + 3 - at));
  EXPECT_EQ(toggles, (std::vector<std::string>{" - Debug ON - ", " - Debug OFF - ", " - Debug ON - "}));
  EXPECT_EQ(timeline.find("fallo check"), std::string::npos) << "every request after its silence";
}

TEST(CtlProgram, RecordsAndPlotsAKnockStream) {
  // Two knocks while the record runs (it starts within the first second).
  VirtualSensor sensor("record", "0 rest z\n1.2 knock z 4 150\n2.2 knock x 3 150\n600 end\n");
  const auto csv = temp("knocks.csv"), png = temp("knocks.png");
  const auto r = ctl(sensor.port(), "record " + csv.string() + " --seconds 3 --plot " + png.string());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_HAS(r.out, "recorded ");
  std::istringstream rows(read_file(csv));
  std::string line;
  std::getline(rows, line);
  EXPECT_EQ(line, "time_s,x_g,y_g,z_g,magnitude_g");
  double last_time = 0, peak_z = 0, peak_x = 0, peak_z_at = 0, peak_x_at = 0;
  std::size_t n = 0, at_rest = 0;
  while (std::getline(rows, line)) {
    double t, x, y, z, m;
    ASSERT_EQ(std::sscanf(line.c_str(), "%lf,%lf,%lf,%lf,%lf", &t, &x, &y, &z, &m), 5) << line;
    // Equal times are allowed, but time may not run backward.
    EXPECT_GE(t, last_time);
    last_time = t;
    // The strict comparison keeps the time at which the highest value was first reached.
    if (z > peak_z) peak_z = z, peak_z_at = t;
    if (x > peak_x) peak_x = x, peak_x_at = t;
    // The condition adds 1 for each row with about 1 g on Z and nothing on X, the sensor lying
    // still.
    at_rest += std::abs(z - 1.0) < 0.05 && std::abs(x) < 0.05;
    ++n;
  }
  EXPECT_GT(n, 300u) << "the line carries about 150 diagnostic lines a second";
  EXPECT_GT(at_rest, n / 2);
  // The limits lie 1 g below the knocks of 4 and 3, since a sample need not fall on the very top.
  EXPECT_GT(peak_z, 3.0);
  EXPECT_GT(peak_x, 2.0);
  // The record starts at an unknown moment of the scenario. The difference between the two peaks
  // does not depend on it.
  EXPECT_NEAR(peak_x_at - peak_z_at, 1.0, 0.3) << "the knocks one second apart";
  EXPECT_LE(last_time, 3.1);
  const auto picture = read_file(png);
  ASSERT_GT(picture.size(), 1000u);
  // A PNG file starts with one non-text byte, followed by these three letters.
  EXPECT_EQ(picture.substr(1, 3), "PNG");
  // Back in normal mode: the stored sample count is in force again.
  EXPECT_HAS(sensor.timeline(), "frame: mode sub 0");
}

// The device going away mid-record keeps what was recorded, on disk.
TEST(CtlProgram, ARecordCutShortKeepsItsSamples) {
  VirtualSensor sensor("cut");
  const auto csv = temp("cut.csv");
  // Unplugged once the record has a second or so of samples on disk.
  std::thread unplug([&sensor, &csv] {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    auto rows = [&] {
      const auto text = fs::exists(csv) ? read_file(csv) : std::string{};
      return std::count(text.begin(), text.end(), '\n');
    };
    while (rows() < 150 && std::chrono::steady_clock::now() < give_up)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    sensor.stop();
  });
  const auto r = ctl(sensor.port(), "record " + csv.string() + " --seconds 20");
  unplug.join();
  EXPECT_EQ(r.status, 3) << r.err;
  EXPECT_HAS(r.err, "record: cut short; the ");
  EXPECT_HAS(r.err, " samples recorded are in " + csv.string());
  std::istringstream rows(read_file(csv));
  std::string line;
  std::getline(rows, line);
  EXPECT_EQ(line, "time_s,x_g,y_g,z_g,magnitude_g");
  std::size_t n = 0;
  while (std::getline(rows, line)) n += std::count(line.begin(), line.end(), ',') == 4;
  EXPECT_GE(n, 149u) << "the samples on disk before the cut";
  EXPECT_HAS(r.err, " " + std::to_string(n) + " samples recorded") << "the count said is the count kept";
}

TEST(CtlProgram, PortProblemsSayWhatToDo) {
  const auto missing = ctl("/dev/ttyUSB97", "show");
  EXPECT_EQ(missing.status, 3);
  EXPECT_HAS(missing.err, "port /dev/ttyUSB97 does not exist: check the cable");
  EXPECT_HAS(missing.err, "korvalt-ctl ports lists the serial ports");

  VirtualSensor sensor("busy");
  const int held = open(sensor.port().c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(held, 0);
  ASSERT_EQ(flock(held, LOCK_EX | LOCK_NB), 0);
  const auto busy = ctl(sensor.port(), "show");
  EXPECT_EQ(busy.status, 3);
  EXPECT_HAS(busy.err, "is busy: another program");
  close(held);
}

// Options common to all commands go anywhere on the line, and the line wins
// over KORVALT_PORT; a line that cannot be used is refused (2) before any
// port is opened.
TEST(CtlProgram, OptionsGoAnywhereAndBadLinesAreRefused) {
  for (const char* args : {"--port /dev/ttyUSB97 show", "show --port /dev/ttyUSB97", "get light_threshold --port /dev/ttyUSB97",
                           "set --port=/dev/ttyUSB97 light_delay=50", "record r.csv --seconds 1 --port /dev/ttyUSB97"}) {
    const auto r = ctl("/dev/ttyUSB98", args);
    EXPECT_EQ(r.status, 3) << args;
    EXPECT_HAS(r.err, "port /dev/ttyUSB97 does not exist");
  }
  for (const char* args : {"show --bogus", "outputs 7", "mode fast", "set", "get", "--port", "record", "show extra"}) {
    const auto r = ctl("/dev/ttyUSB98", args);
    EXPECT_EQ(r.status, 2) << args << ": " << r.err;
    EXPECT_EQ(r.err.find("/dev/ttyUSB98"), std::string::npos) << args << ": no port opened: " << r.err;
  }
  const auto plot = ctl("/dev/ttyUSB98", "record r.csv --plot /no-such-folder/r.png");
  EXPECT_EQ(plot.status, 2);
  EXPECT_EQ(plot.err, "korvalt-ctl: --plot /no-such-folder/r.png: /no-such-folder/r.png: the folder /no-such-folder does "
                      "not exist; make it first\n");
  const auto csv = ctl("/dev/ttyUSB98", "record /no-such-folder/r.csv");
  EXPECT_EQ(csv.status, 2);
  EXPECT_EQ(csv.err, "korvalt-ctl: /no-such-folder/r.csv: cannot write the record\n");
  const auto help = ctl("/dev/ttyUSB98", "set --help");
  EXPECT_EQ(help.status, 0);
  EXPECT_HAS(help.out, "NAME=VALUE");
}

// A pseudo-terminal of the test's own: its master and the port's path.
std::pair<int, std::string> bare_pty() {
  const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);  // the tool must not hold it too
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return {-1, ""};
  return {master, ptsname(master)};
}

// A pseudo-terminal with nothing behind it: the request, its silence, one retry.
TEST(CtlProgram, NoDeviceAnsweringIsAnErrorAfterOneRetry) {
  const auto [master, port] = bare_pty();
  ASSERT_GE(master, 0);
  const auto start = std::chrono::steady_clock::now();
  const auto r = ctl(port, "get light_threshold");
  const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_EQ(r.status, 1);
  EXPECT_HAS(r.err, "no answer: the link is silent (nothing arrived, 2 requests unanswered): nothing comes from the "
                    "device");
  EXPECT_GT(took, 3.0) << "the retry waits for the device's silence";
  std::string sent;
  char buf[256];
  for (ssize_t n; (n = read(master, buf, sizeof buf)) > 0 && sent.size() < 26;) sent.append(buf, static_cast<std::size_t>(n));
  EXPECT_EQ(sent.size(), 2 * proto::read_request(0, 21).size()) << "the request twice";
  close(master);
}

// A device of the test's own on a pseudo-terminal, answering with result 0.
TEST(CtlProgram, ARefusalByTheDeviceIsReported) {
  const auto [master, port] = bare_pty();
  ASSERT_GE(master, 0);
  std::thread device([master] {
    Bytes got;
    pollfd p{master, POLLIN, 0};
    while (got.size() < 14 && poll(&p, 1, 5000) > 0) {
      std::uint8_t buf[64];
      const ssize_t n = read(master, buf, sizeof buf);
      if (n <= 0) return;
      got.insert(got.end(), buf, buf + n);
    }
    if (got != proto::mode_request(proto::Action::ManualLed, 2)) return;
    const auto refusal = proto::encode(proto::Response{3, 3, 0, proto::kResultRefused, {}});
    (void)!write(master, refusal.data(), refusal.size());
  });
  const auto r = ctl(port, "led 2");
  device.join();
  EXPECT_EQ(r.status, 1);
  EXPECT_HAS(r.err, "korvalt-ctl: the device refused led 2 (result 0): the firmware this tool knows accepts it, so "
                    "the device runs another one");
  close(master);
}

// The device talking but in trouble: each command's error names the link's
// state and what to check, never "no answer" alone. The device's clock and
// the tool's waits run four times wall time.
TEST(CtlProgram, TroubleOnTheLinkIsNamedWithWhatToCheck) {
  {
    VirtualSensor looping("loop", "0.0 fault flash-busy\n600 end\n", {}, "--pace 4");
    const auto r = ctl(looping.port(), "--pace 4 get light_threshold");
    EXPECT_EQ(r.status, 1);
    EXPECT_HAS(r.err, "no answer: the link is resetting (the banner ");
    // In the device's seconds, not the wall's (a quarter of them): a banner
    // every watchdog period or so.
    const auto times = std::stoi(r.err.substr(r.err.find("the banner ") + 11));
    const auto seconds = std::stod(r.err.substr(r.err.find(" times in ") + 10));
    EXPECT_GT(seconds / (times - 1), 1.0) << r.err;
    EXPECT_LT(seconds / (times - 1), 3.0) << r.err;
    EXPECT_HAS(r.err, "a watchdog reset loop");
  }
  {
    VirtualSensor locked("locked", "0.0 fault flash-locked\n600 end\n",
                         korvalt_test::committed_area(proto::first_start_block()), "--pace 4");
    const auto r = ctl(locked.port(), "--pace 4 set light_threshold=3.5");
    EXPECT_EQ(r.status, 1);
    EXPECT_HAS(r.err, "the device refused the write at address 3 (result 0): its flash did not store the bytes "
                      "(locked, or failing to erase or program), and the settings stay as they were");
    EXPECT_EQ(settings_of(locked.flash()), proto::first_start_block());
  }
  {
    // A device at another speed: what arrives is neither text nor frames.
    const auto [master, port] = bare_pty();
    ASSERT_GE(master, 0);
    std::atomic<bool> done{false};
    std::thread device([master, &done] {
      std::uint8_t noise[64];
      for (std::size_t i = 0; i < sizeof noise; ++i) noise[i] = static_cast<std::uint8_t>(0x80 | (i * 37));
      while (!done) {
        (void)!write(master, noise, sizeof noise);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
    });
    const auto r = ctl(port, "--pace 10 show");
    done = true;
    device.join();
    close(master);
    EXPECT_EQ(r.status, 1);
    EXPECT_HAS(r.err, "no answer: the link is garbled (");
    EXPECT_HAS(r.err, "at another speed or with framing errors");
  }
}

// The check at a technician's bench: each quick-test step is held while
// the technician answers; a "no" fails the outputs step and names what was
// not seen, and the exit status says the board failed.
TEST(CtlProgram, CheckInteractiveAsksForEachOutputStepAndANoFailsIt) {
  VirtualSensor sensor("check", "0 noise 0.02\n600 end\n", {}, "--wait-client --pace 8");
  const auto answers = temp("answers.txt");
  std::ofstream(answers) << "y\ny\nn\ny\n";
  const auto r = ctl(sensor.port(), "--pace 8 check --interactive --skip-power-cycle <" + answers.string());
  EXPECT_EQ(r.status, 1) << r.err;
  std::istringstream lines(r.out);
  std::vector<std::string> heads;
  for (std::string line; std::getline(lines, line);) heads.push_back(line.substr(0, 22));
  EXPECT_EQ(heads, (std::vector<std::string>{"link          pass    ", "identity      pass    ", "settings      pass    ",
                                             "accelerometer pass    ", "outputs       FAIL    ", "debug         pass    ",
                                             "scratch       pass    ", "power cycle   skipped ",
                                             "check failed: outputs"}))
      << r.out;
  EXPECT_HAS(r.out, "outputs       FAIL     not the permanent-tilt output (board pin 11, PA07) on, the others off, "
                    "LED pins 7 and 6 high; check board_pins.h kBoardPins {8, 4}");
  EXPECT_HAS(r.err, "outputs: is the light-impact output (board pin 8, PA04) on, the other three off, LED pins 7 and 6 "
                    "high? [y/n]");
  // Each step held by hand, in the quick test's order, then normal mode.
  const auto timeline = sensor.timeline();
  std::size_t at = 0;
  for (const char* pin : {"] pin 8 HIGH", "] pin 9 HIGH", "] pin 7 LOW", "] pin 11 HIGH", "] pin 10 HIGH", "] pin 6 LOW"}) {
    at = timeline.find(pin, at);
    ASSERT_NE(at, std::string::npos) << pin;
  }
}

// ports: every port libserialport itself reports on this machine, one a
// line, and never a pseudo-terminal (which it does not list), with a word
// on where the virtual device's port is instead.
TEST(CtlProgram, PortsListsWhatLibserialportReports) {
  std::vector<std::string> expected;
  sp_port** list = nullptr;
  ASSERT_EQ(sp_list_ports(&list), SP_OK);
  for (sp_port** p = list; *p != nullptr; ++p) expected.push_back(sp_get_port_name(*p));
  sp_free_port_list(list);
  const auto [master, pty] = bare_pty();
  ASSERT_GE(master, 0);

  const auto r = ctl("", "ports");
  EXPECT_EQ(r.status, 0) << r.err;
  std::vector<std::string> listed;
  std::istringstream lines(r.out);
  std::string line;
  std::getline(lines, line);
  if (expected.empty()) {
    EXPECT_HAS(line, "no serial ports found");
  } else {
    EXPECT_EQ(line.rfind("port ", 0), 0u) << "a header: " << line;
    while (std::getline(lines, line) && line.rfind("/dev/", 0) == 0) listed.push_back(line.substr(0, line.find(' ')));
    EXPECT_EQ(listed, expected);
  }
  EXPECT_EQ(r.out.find(pty), std::string::npos) << r.out;
  EXPECT_HAS(r.out, "korvalt-sim's port is not listed: use the path it prints");
  close(master);
}

// The port going away after the command did its part, while the link
// waits out the device's silence, is still a failure of the command.
TEST(CtlProgram, APortLostAfterDebugOnIsAnError) {
  const auto [master, port] = bare_pty();
  ASSERT_GE(master, 0);
  std::thread device([master] {
    std::string got;
    pollfd p{master, POLLIN, 0};
    while (got.find("@DBG\r\n") == std::string::npos && poll(&p, 1, 5000) > 0) {
      char buf[64];
      const ssize_t n = read(master, buf, sizeof buf);
      if (n <= 0) break;
      got.append(buf, static_cast<std::size_t>(n));
    }
    const std::string on = " - Debug ON - \r\n";
    (void)!write(master, on.data(), on.size());
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    close(master);  // the adapter pulled out
  });
  const auto r = ctl(port, "debug on");
  device.join();
  EXPECT_EQ(r.status, 3) << r.out << "|" << r.err;
  EXPECT_HAS(r.err, "closed");
}

// ---- The README's walk through, run as it stands ----------------------------------

struct Step {
  // Kept without the leading "$ ", ready for the shell.
  std::string command;
  std::string shown;  // the output under it
};

// Between the two markers, a line that starts with "$ " opens a step, and each later line other
// than a bare fence counts as its output. Prose or an empty line after a command would therefore
// be expected from the program as well.
std::vector<Step> walkthrough() {
  const std::string readme = read_file(kReadme);
  const auto begin = readme.find("<!-- ctl-walkthrough:begin -->");
  const auto end = readme.find("<!-- ctl-walkthrough:end -->");
  if (begin == std::string::npos || end == std::string::npos) throw std::runtime_error("README has no walk through");
  std::istringstream block(readme.substr(begin, end - begin));
  std::vector<Step> steps;
  for (std::string line; std::getline(block, line);) {
    if (line.rfind("$ ", 0) == 0) steps.push_back({line.substr(2), ""});
    else if (!steps.empty() && line != "```") steps.back().shown += line + "\n";
  }
  return steps;
}

// What differs from run to run: the pseudo-terminal's number, and the
// record's figures, taken in real time.
std::string steady(const std::string& text) {
  std::istringstream in(text);
  std::string out;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("serial: /dev/pts/", 0) == 0) line = "serial: /dev/pts/N";
    if (line.rfind("recorded ", 0) == 0) {
      std::string masked;
      // Each run of digits becomes a single #, so 7 and 12.5 turn into # and #.#. Figures with a
      // different number of digits still compare equal, while the words around them must match.
      for (char ch : line)
        if (!std::isdigit(static_cast<unsigned char>(ch)) || masked.empty() || masked.back() != '#')
          masked += std::isdigit(static_cast<unsigned char>(ch)) ? '#' : ch;
      line = masked;
    }
    // Every line gets a newline, so a missing one at the end of either text makes no difference.
    out += line + "\n";
  }
  return out;
}

TEST(CtlProgram, ReadmeWalkthroughGivesTheOutputItShows) {
  const auto dir = temp("walkthrough");
  // Files left by an earlier run could change what the commands print.
  fs::remove_all(dir);
  fs::create_directories(dir);
  const auto bin = fs::path(kCtl).parent_path().string();
  std::unique_ptr<VirtualSensor> sensor;
  std::string port;
  const auto steps = walkthrough();
  // A block that parsed to few or no steps would otherwise pass without having tested anything.
  ASSERT_GE(steps.size(), 8u);
  for (const auto& step : steps) {
    std::string said;
    if (step.command.rfind("korvalt-sim ", 0) == 0) {
      // The simulator is started by the fixture and not by the shell, so the final & is required
      // here and then cut off. That keeps the process under the test's control and lets the
      // fixture stop it.
      ASSERT_EQ(step.command.back(), '&') << "runs beside the tool: " << step.command;
      sensor = std::make_unique<VirtualSensor>(VirtualSensor::Typed{}, bin + "/" + step.command.substr(0, step.command.size() - 1), dir);
      said = sensor->said() + "\n";
    } else if (step.command.rfind("export KORVALT_PORT=", 0) == 0) {
      // The export line is not run: the terminal's number in the README is that of another run, so
      // the port of the live sensor is used. The step has no output, and the README may show none.
      ASSERT_TRUE(sensor) << "the port comes from korvalt-sim";
      port = sensor->port();
    } else {
      const auto out = temp("walkthrough_out");
      // Each step gets a new shell, so a variable or a directory change does not last until the
      // next one; files do, because all steps share the directory. The parentheses send the output
      // of every part of the command to the file.
      const std::string shell = "cd " + dir.string() + " && export PATH=" + bin + ":$PATH KORVALT_PORT=" + port +
                                " && (" + step.command + ") >" + out.string() + " 2>&1";
      std::system(shell.c_str());
      said = read_file(out);
    }
    // Both sides go through the same masking, and the exit status is not looked at: the output
    // alone decides.
    EXPECT_EQ(steady(said), steady(step.shown)) << "$ " << step.command << "\n" << said;
  }
}

}  // namespace
