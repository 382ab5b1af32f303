// The lines the device prints for each averaged sample: the test line of
// the average while a test flag is on, and the diagnostic line in g.
#include <Arduino.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "board/sim/parts/signal_source.h"
#include "board/sim/host/virtual_device.h"
#include "firmware/adxl345.h"
#include "firmware/globals.h"

namespace {

using board::sim::Cycles;
using board::sim::VirtualDevice;

// The part held still at a reading of exact raw counts (256 a g).
std::unique_ptr<board::sim::SteadySource> counts(int x, int y, int z) {
  return std::make_unique<board::sim::SteadySource>(board::sim::Vec3{x / 256.0, y / 256.0, z / 256.0});
}

class SampleLines : public ::testing::Test {
 protected:
  SampleLines() {
    device.accelerometer().set_source(counts(256, 0, -12));
    device.run_for(0.2);
    device.run_pass();  // between two passes, where the test sets the mode as a command would
    // The phase of the 1 ms SysTick count, to know millis() at any time.
    const std::uint32_t ms = millis();
    while (millis() == ms) device.board().spend(1);
    tick_ = device.now();
    tick_ms_ = millis();
  }

  std::uint32_t millis_at(Cycles t) const {
    return tick_ms_ + static_cast<std::uint32_t>((t - tick_) / (board::sim::kCpuHz / 1000));
  }

  // Test lines printed since the bus log was switched on, each with the
  // average's reads and counts: its millis() is read after the batch's last
  // sample read starts and before the INT_SOURCE read that follows the line.
  void expect_test_lines(const std::vector<board::sim::TextLine>& lines, int count, int x, int y, int z) {
    std::vector<std::pair<Cycles, Cycles>> windows;  // last sample read, INT_SOURCE read
    Cycles last_sample_read = 0;
    const auto& log = device.bus_log();
    for (std::size_t i = 0; i + 1 < log.size(); ++i) {
      if (log[i].read || log[i].count != 1) continue;
      if (log[i].bytes[0] == ADXL345_DATAX0) last_sample_read = log[i + 1].time;
      if (log[i].bytes[0] == ADXL345_INT_SOURCE && last_sample_read != 0)
        windows.emplace_back(last_sample_read, log[i].time);
    }
    ASSERT_GE(windows.size(), lines.size());
    windows.erase(windows.begin(), windows.end() - static_cast<std::ptrdiff_t>(lines.size()));
    for (std::size_t k = 0; k < lines.size(); ++k) {
      unsigned long ms = 0;
      ASSERT_EQ(std::sscanf(lines[k].text.c_str(), "%lu(", &ms), 1) << lines[k].text;
      EXPECT_EQ(lines[k].text, test_line(ms, count, x, y, z));
      EXPECT_GE(ms, millis_at(windows[k].first)) << lines[k].text;
      EXPECT_LE(ms, millis_at(windows[k].second)) << lines[k].text;
    }
  }

  std::vector<board::sim::TextLine> lines_since(std::size_t from) const {
    auto all = device.lines();
    return {all.begin() + static_cast<std::ptrdiff_t>(from), all.end()};
  }

  static std::string test_line(unsigned long ms, int count, int x, int y, int z) {
    char buf[96];
    std::snprintf(buf, sizeof buf, "%lu(%d)->X: %d\tY: %d\tZ: %d", ms, count, x, y, z);
    return buf;
  }

  // The quick test as the mode command leaves it.
  void enter_test_mode() {
    test.en_test = 1;
    test.test_rapido = 1;
    test.posicion_test_rapido = 0;
  }

  VirtualDevice device;

 private:
  Cycles tick_ = 0;
  std::uint32_t tick_ms_ = 0;
};

// One line a paced step, with the millis() of its average: the quick test's
// pins change just before it, in the same step.
TEST_F(SampleLines, TestLineOncePerStepWithTimeCountAndAverages) {
  const auto from = device.lines().size();
  const auto changes = device.pin_trace().size();
  enter_test_mode();
  device.run_for(3.5);

  const auto lines = lines_since(from);
  ASSERT_EQ(lines.size(), 4u);
  std::vector<Cycles> steps;  // first pin change of each step
  for (std::size_t i = changes; i < device.pin_trace().size(); ++i) {
    const auto t = device.pin_trace()[i].time;
    if (steps.empty() || t - steps.back() > board::sim::kCpuHz / 1000) steps.push_back(t);
  }
  ASSERT_EQ(steps.size(), 4u);
  for (std::size_t k = 0; k < lines.size(); ++k) {
    unsigned long ms = 0;
    ASSERT_EQ(std::sscanf(lines[k].text.c_str(), "%lu(", &ms), 1) << lines[k].text;
    EXPECT_EQ(lines[k].text, test_line(ms, cmuestras_filtro, 256, 0, -12));
    const double step_ms = board::sim::to_seconds(steps[k]) * 1000.0;
    EXPECT_GE(double(ms), step_ms - 1.0) << "step " << k;
    EXPECT_LT(double(ms), step_ms + 10.0) << "step " << k;
  }
}

TEST_F(SampleLines, TestLineCountsOnlyTheGoodReads) {
  test.en_test = 1;
  test.test_acelerometro = 1;
  device.run_for(0.05);  // the first step, at once
  device.flush_serial();  // its line on the wire: later lines are the next steps'
  auto from = device.lines().size();

  device.accelerometer().short_reads(5, 1);  // one read of the next batch fails
  device.log_bus(true);
  device.run_for(1.0);
  device.flush_serial();
  auto lines = lines_since(from);
  ASSERT_EQ(lines.size(), 1u);
  expect_test_lines(lines, cmuestras_filtro - 1, 256, 0, -12);

  // Every read failing: the averages become 0, whatever they were.
  device.flush_serial();
  from = device.lines().size();
  device.accelerometer().short_reads(5, 1000);
  device.run_for(1.0);
  device.flush_serial();
  lines = lines_since(from);
  ASSERT_EQ(lines.size(), 1u);
  expect_test_lines(lines, 0, 0, 0, 0);
}

// Outside test mode a test flag prints the line on every average.
TEST_F(SampleLines, TestLineOnEveryAverageInNormalMode) {
  const auto from = device.lines().size();
  test.test_acelerometro = 1;
  device.log_bus(true);
  device.run_for(0.05);
  device.flush_serial();  // the last batch's line on the wire too
  const auto lines = lines_since(from);
  // A batch of 5 at 1600 Hz every 3.125 ms, or of 10 every 6.25 ms.
  EXPECT_GE(lines.size(), 5u);
  expect_test_lines(lines, cmuestras_filtro, 256, 0, -12);
}

// What the mode command for diagnostic mode leaves: 5 samples a batch.
TEST_F(SampleLines, DiagnosticLineForEverySampleInG) {
  if (!device.between_passes()) ASSERT_TRUE(device.run_pass());  // no transfer under way
  parar_acelerometro();
  cmuestras_filtro = 5;
  configurar_acelerometro();
  test.en_test = 100;
  const auto from = device.lines().size();
  const auto changes = device.pin_trace().size();
  device.run_for(0.5);

  const auto lines = lines_since(from);
  // Each line is 26 bytes on the line, 6.8 ms at 38400 baud: the serial
  // line, not the 3.125 ms batches, sets the pace.
  EXPECT_GE(lines.size(), 70u);
  for (const auto& l : lines) ASSERT_EQ(l.text, "Impacto;1.00;0.00;-0.05;");
  EXPECT_EQ(device.pin_trace().size(), changes) << "no output or LED is driven";
}

TEST_F(SampleLines, DiagnosticValuesRoundToTwoDecimals) {
  struct Case {
    int x, y, z;
    const char* line;
  } cases[] = {
      // Even counts: at 1600 Hz the part's lowest bit is always 0.
      {-4096, 4094, 2, "Impacto;-15.97;15.97;0.01;"},
      {1282, -1282, 0, "Impacto;5.00;-5.00;0.00;"},
  };
  test.en_test = 100;
  for (const auto& c : cases) {
    device.accelerometer().set_source(counts(c.x, c.y, c.z));
    device.run_for(0.05);  // the FIFO's older samples go out first
    const auto from = device.lines().size();
    device.run_for(0.02);
    const auto lines = lines_since(from);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back().text, c.line);
  }
}

}  // namespace
