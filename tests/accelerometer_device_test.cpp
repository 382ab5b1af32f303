// The whole device with its accelerometer: start-up traffic, the road from
// the FIFO watermark through INT1 and the tick to an averaged batch, steady
// sampling at rest, a part that goes away and comes back, and which resets
// reach the part.
#include <chip/saml21e17b.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

#include "board/sim/host/virtual_device.h"
#include "tests/support/stored_area.h"
#include "tests/support/scenario_timeline.h"
#include "chip/saml21e17b.h"
#include "firmware/adxl345.h"
#include "firmware/globals.h"
#include "tools/protocol/frames.h"

namespace {

using board::sim::Cycles;
using board::sim::cycles;
using board::sim::DeviceOptions;
using board::sim::from_seconds;
using board::sim::ResetCause;
using board::sim::Timing;
using board::sim::VirtualDevice;

constexpr Cycles kTick = 8001;

const std::string kWarning = "Acelerometro no responde";

std::vector<double> warning_times(const VirtualDevice& device) {
  std::vector<double> out;
  for (const auto& line : device.lines())
    if (line.text == kWarning) out.push_back(board::sim::to_seconds(line.time));
  return out;
}

// When the tick first raised data ready.
Cycles ready_raised_at = 0;
VirtualDevice* watched = nullptr;
void watching_tc0_handler() {
  const bool was = cdatos_ready == 1;
  TC0_Handler();
  if (!was && cdatos_ready == 1 && ready_raised_at == 0) ready_raised_at = watched->now();
}

TEST(AccelerometerDevice, StartUpConfiguresThePartAndTheTickTurnsTheWatermarkIntoABatch) {
  VirtualDevice device(DeviceOptions{.log_bus = true});
  device.set_flash_area(korvalt_test::five_sample_flash());
  watched = &device;
  ready_raised_at = 0;
  device.board().interrupts().set_handler(TC0_IRQn, watching_tc0_handler);
  device.run_for(0.05);
  watched = nullptr;
  const Cycles ready_at = ready_raised_at;
  ASSERT_NE(ready_at, 0u);

  std::vector<std::string> traffic;
  Cycles measure_at = 0;
  std::size_t first_after_ready = 0;
  for (const auto& t : device.bus_log()) {
    traffic.push_back(board::sim::describe(t));
    if (traffic.back() == "W 2D 08") measure_at = t.time;
    if (t.time < ready_at) first_after_ready = traffic.size();
  }
  const std::vector<std::string> configuration = {"W 30",    "R 02",    "W 31 0B", "W 27 00", "W 2A 00", "W 2C 0E",
                                                  "W 2E 00", "W 38 45", "W 2F 00", "W 2E 02", "W 2D 08"};
  ASSERT_GE(traffic.size(), configuration.size());
  EXPECT_EQ(std::vector(traffic.begin(), traffic.begin() + configuration.size()), configuration)
      << "the INT_SOURCE read shows the reset value 0x02";
  EXPECT_EQ(first_after_ready, configuration.size()) << "nothing on the bus until data is ready";

  // The watermark of 5 is reached after the turn-on and five periods; the
  // tick raises data ready on its third tick at the high level.
  const Cycles watermark_at = measure_at + cycles(Timing::AccelTurnOn) + 5 * 5000;
  EXPECT_GE(ready_at, watermark_at + 2 * kTick);
  EXPECT_LE(ready_at, watermark_at + 3 * kTick + 2000);

  // The next pass averages one batch: five samples of 1 g on Z, each one
  // pointer write and one six-byte read, then INT_SOURCE.
  std::vector<std::string> batch(traffic.begin() + first_after_ready, traffic.begin() + first_after_ready + 12);
  std::vector<std::string> expected;
  for (int i = 0; i < 5; ++i) {
    expected.push_back("W 32");
    expected.push_back("R 00 00 00 00 00 01");
  }
  expected.push_back("W 30");
  batch.pop_back();  // INT_SOURCE's value depends on the FIFO then
  EXPECT_EQ(batch, expected);
}

TEST(AccelerometerDevice, AtRestSamplesFlowForAMinuteWithNoWarning) {
  VirtualDevice device;
  device.run_for(0.3);  // past start-up and its first-start save
  auto& adxl = device.accelerometer();
  // In every 10 ms of the minute the main loop takes samples.
  std::uint64_t before = adxl.stats().popped;
  int quiet_slices = 0;
  for (int slice = 0; slice < 6000; ++slice) {
    device.run_for(0.01);
    if (adxl.stats().popped == before) ++quiet_slices;
    before = adxl.stats().popped;
  }
  EXPECT_EQ(quiet_slices, 0);
  EXPECT_TRUE(warning_times(device).empty());
  EXPECT_EQ(device.resets().size(), 1u);
}

TEST(AccelerometerDevice, AbsentPartIsReportedOnceASecondAndSamplingResumesWithoutAReset) {
  VirtualDevice device;
  auto& adxl = device.accelerometer();
  adxl.set_absent(from_seconds(1.0), from_seconds(4.5));
  device.run_for(4.5);
  const auto during = warning_times(device);
  ASSERT_EQ(during.size(), 3u);
  EXPECT_NEAR(during[0], 2.0, 0.11) << "one second after the last sample";
  for (std::size_t i = 1; i < during.size(); ++i) EXPECT_NEAR(during[i] - during[i - 1], 1.0, 0.002) << i;

  const auto popped = adxl.stats().popped;
  device.run_for(0.05);
  EXPECT_GT(adxl.stats().popped, popped + 20) << "the part answers again and the FIFO is read";
  device.run_for(2.0);
  EXPECT_EQ(warning_times(device).size(), 3u) << "no warning once it answers";
  EXPECT_EQ(device.resets().size(), 1u) << "no reset on the way";
}

TEST(AccelerometerDevice, HeldBusSlowsThePassesButNeitherResetsTheDeviceNorStopsTheLink) {
  VirtualDevice device;
  device.run_for(0.5);
  device.accelerometer().hang_bus(device.now(), device.now() + from_seconds(4.0));
  device.run_for(0.1);  // the transfer under way ends
  const auto popped = device.accelerometer().stats().popped;
  device.run_for(0.9);
  // Each transfer ends at the SCL-low time-out: no sample comes in, and the
  // passes go on (INT1 still asks for reads, so the silence rule stays quiet).
  device.send(std::string("@DBG\r\n"));
  device.run_for(2.0);
  EXPECT_EQ(device.accelerometer().stats().popped, popped);
  EXPECT_NE(device.received_text().find(" - Debug ON - "), std::string::npos) << "the link answers meanwhile";
  EXPECT_EQ(device.resets().size(), 1u) << "no watchdog reset";
  device.run_for(1.5);
  EXPECT_GT(device.accelerometer().stats().popped, popped) << "samples flow again once the part lets go";
}

TEST(AccelerometerDevice, WatchdogResetLeavesThePartAlonePowerOnResetsIt) {
  VirtualDevice device;
  auto& adxl = device.accelerometer();
  device.run_for(0.3);
  const std::uint8_t mark[] = {board::sim::Accelerometer::THRESH_TAP, 0x5A};  // a register the firmware never writes
  adxl.write(mark, 2, device.now());
  // The part holds the bus and the SCL-low time-out cannot count (its slow
  // clock stopped): the pass stalls and the watchdog resets the chip.
  adxl.hang_bus(from_seconds(0.5), from_seconds(3.0));
  device.run_for(0.4);
  GCLK->PCHCTRL[GCLK_PCH_SERCOM_SLOW] = 0;
  device.run_for(2.8);
  ASSERT_EQ(device.resets().size(), 2u);
  EXPECT_EQ(device.resets()[1].cause, ResetCause::Watchdog);
  EXPECT_EQ(adxl.peek(board::sim::Accelerometer::THRESH_TAP, device.now()), 0x5A);
  EXPECT_TRUE(adxl.measuring()) << "configured again by the new start-up once the bus is free";
  device.power_cycle();
  EXPECT_EQ(adxl.peek(board::sim::Accelerometer::THRESH_TAP, device.now()), 0x00);
  EXPECT_FALSE(adxl.measuring());
}

// Cut off the bus with INT1 still wired: the FIFO fills and holds INT1 high,
// yet no pass reads a sample, so the loss is reported as for a silent part.
TEST(AccelerometerScenario, APartOffTheBusWithINT1HighIsReportedOnceASecond) {
  const auto timeline = korvalt_test::run_scenario("off_bus", "0 rest z\n1.0 fault accel-off-bus 4.5\n7 knock z 6 150\n8 end\n");
  const auto lost = korvalt_test::lines_starting(timeline, "serial: Acelerometro no responde");
  ASSERT_EQ(lost.size(), 4u);
  EXPECT_NEAR(lost[0].seconds, 2.0, 0.11) << "a silent second after the fault";
  for (std::size_t i = 1; i < lost.size(); ++i) EXPECT_NEAR(lost[i].seconds - lost[i - 1].seconds, 1.0, 0.01) << i;
  EXPECT_EQ(korvalt_test::lines_starting(timeline, "summary: alarms")[0].text,
            "summary: alarms light latched 1 ended 0, severe latched 1 ended 0")
      << "back on the bus, the knock at 7 s is detected";
}

// The sample-count code written by the PC sets both the reads of a batch and
// the FIFO watermark that announces one, at once.
TEST(AccelerometerDevice, ASampleCountWrittenByThePcSetsTheWatermarkAtOnce) {
  VirtualDevice device;
  device.run_for(0.3);  // a first start: 10 samples
  const struct {
    std::uint8_t code;
    std::uint8_t samples;
  } counts[] = {{2, 15}, {0, 5}, {1, 10}};
  for (const auto [code, samples] : counts) {
    const std::uint8_t data[] = {code};
    device.send(korvalt::protocol::write_request(0, data));
    device.run_for(0.3);
    EXPECT_EQ(cmuestras_filtro, samples);
    EXPECT_EQ(device.accelerometer().peek(ADXL345_FIFO_CTL, device.now()),
              ADXL345_FIFO_MODE_FIFO | samples) << "code " << int(code);
    EXPECT_TRUE(device.accelerometer().measuring());
  }
  EXPECT_TRUE(warning_times(device).empty()) << "no gap of samples on the way";
}

}  // namespace
