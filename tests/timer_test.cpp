// TC0 at register level: the tick comes every 8001 cycles only when the
// firmware's register sequence is right, with NVIC priority 1.
#include <Arduino.h>
#include <gtest/gtest.h>

#include <vector>

#include "board/sim/host/virtual_device.h"
#include "firmware/globals.h"

namespace {

using board::sim::Cycles;
using board::sim::VirtualDevice;

std::vector<Cycles> tick_times;
VirtualDevice* recording_device = nullptr;

void recording_tc0_handler() {
  tick_times.push_back(recording_device->now());
  TC0_Handler();
}

class Timer : public ::testing::Test {
 protected:
  Timer() {
    device.start_board();
    tick_times.clear();
    recording_device = &device;
    device.board().interrupts().set_handler(TC0_IRQn, recording_tc0_handler);
  }
  ~Timer() override { recording_device = nullptr; }
  std::uint64_t matches_in(double seconds) {
    const auto before = device.chip().tc0.matches();
    device.board().spend(board::sim::from_seconds(seconds));
    return device.chip().tc0.matches() - before;
  }
  VirtualDevice device;
};

TEST_F(Timer, SetupStartsATickEvery8001CyclesAtPriorityOne) {
  ASSERT_TRUE(device.run_until([&] { return device.passes() > 0; }, 1.0));  // setup() and one pass of loop()
  tick_times.clear();
  const unsigned divider = cacciones_cada_10ms;
  EXPECT_TRUE(device.board().interrupts().enabled(TC0_IRQn));
  EXPECT_EQ(device.board().interrupts().level(TC0_IRQn), 1u);
  device.board().spend(board::sim::from_seconds(0.1));
  ASSERT_GE(tick_times.size(), 99u);
  for (std::size_t i = 1; i < tick_times.size(); ++i) ASSERT_EQ(tick_times[i] - tick_times[i - 1], 8001u) << i;
  EXPECT_EQ(cacciones_cada_10ms, (divider + tick_times.size()) % 10) << "each interrupt ran the tick";
}

TEST_F(Timer, After8000TicksTheTickCountIsOneBehindMillis) {
  setup_timerTC0(1, 8000);
  start_timerTC0();
  const std::uint32_t start_ms = millis();
  const Cycles start = device.now();
  while (device.chip().tc0.matches() < 8000) device.board().spend(100);
  EXPECT_EQ(tick_times.size(), 8000u);
  EXPECT_EQ(millis() - start_ms, 8001u);
  EXPECT_EQ(tick_times.back() - start, 8000u * 8001u + (tick_times.front() - start) - 8001u);
}

// Register sequences written by hand, each with one step wrong.
void program_tc0(bool gclk_channel, bool write_cc0, uint32_t prescaler_bits) {
  if (gclk_channel) GCLK->PCHCTRL[GCLK_PCH_TC0_TC1] = GCLK_PCHCTRL_CHEN | GCLK_PCHCTRL_GEN_GCLK0;
  TC0->CTRLA = TC_CTRLA_SWRST;
  while (TC0->SYNCBUSY != 0) {
  }
  TC0->CTRLA = TC0->CTRLA | prescaler_bits;
  TC0->WAVE = TC_WAVE_WAVEGEN_MFRQ;
  if (write_cc0) TC0->CC0 = 8000;
  TC0->INTENSET = TC_INTENSET_MC0;
  TC0->CTRLA = TC0->CTRLA | TC_CTRLA_ENABLE;
}

TEST_F(Timer, WrongRegisterSequencesGiveNoTickOrAWrongPeriod) {
  struct Case {
    const char* name;
    bool gclk;
    bool cc0;
    uint32_t prescaler;
    std::uint64_t matches_in_100ms;
  };
  const Case cases[] = {
      {"right", true, true, TC_CTRLA_PRESCALER_DIV1, 99},
      {"no GCLK channel: the counter has no clock", false, true, TC_CTRLA_PRESCALER_DIV1, 0},
      {"CC0 left at 0: a match every cycle", true, false, TC_CTRLA_PRESCALER_DIV1, 800000},
      {"prescaler DIV8: eight times slower", true, true, TC_CTRLA_PRESCALER_DIV8, 12},
  };
  for (const auto& c : cases) {
    device.chip().reset(board::sim::ResetCause::Watchdog);
    program_tc0(c.gclk, c.cc0, c.prescaler);
    EXPECT_EQ(matches_in(0.1), c.matches_in_100ms) << c.name;
  }
}

TEST_F(Timer, FieldsOtherThanEnableAreProtectedWhileEnabled) {
  setup_timerTC0(1, 8000);
  start_timerTC0();
  TC0->CTRLA = TC0->CTRLA | TC_CTRLA_PRESCALER_DIV1024;
  EXPECT_EQ(TC0->CTRLA & TC_CTRLA_PRESCALER_Msk, TC_CTRLA_PRESCALER_DIV1);
  EXPECT_NEAR(static_cast<double>(matches_in(0.1)), 100.0, 1.0) << "still DIV1";
}

TEST_F(Timer, InterruptFlagIsWriteOneToClear) {
  setup_timerTC0(1, 8000);
  EXPECT_EQ(TC0->INTFLAG, 0);
  start_timerTC0();
  // No handler to clear MC0: the line is kept off, or the request would
  // enter the core again at every return.
  NVIC->ICER[0] = 1u << TC0_IRQn;
  device.board().spend(9000);
  EXPECT_EQ(TC0->INTFLAG & TC_INTFLAG_MC0, TC_INTFLAG_MC0);
  TC0->INTFLAG = 0;
  EXPECT_EQ(TC0->INTFLAG & TC_INTFLAG_MC0, TC_INTFLAG_MC0) << "writing 0 changes nothing";
  TC0->INTFLAG = TC_INTFLAG_MC0;
  EXPECT_EQ(TC0->INTFLAG & TC_INTFLAG_MC0, 0);
}

TEST_F(Timer, HeldBackTicksAreMeasuredAndOneHeldPastTheNextMatchIsLost) {
  using board::sim::cycles;
  using board::sim::Timing;
  auto& tc0 = device.chip().tc0;
  setup_timerTC0(1, 8000);
  start_timerTC0();
  device.board().spend(3 * 8001);
  EXPECT_EQ(tc0.lost_ticks(), 0u);
  EXPECT_LE(tc0.longest_wait(), cycles(Timing::InterruptEntry) + cycles(Timing::RegisterAccess))
      << "taken at once: the entry and the handler's first write";

  // Masked from half a period after a match to half a period after the
  // next: that one is taken about 4000 cycles late.
  const auto before = tc0.matches();
  while (tc0.matches() == before) device.board().spend(1);
  device.board().spend(4000);
  noInterrupts();
  device.board().spend(8001);
  interrupts();
  ASSERT_EQ(tc0.matches() - before, 2u);
  EXPECT_EQ(tc0.lost_ticks(), 0u);
  EXPECT_NEAR(static_cast<double>(tc0.longest_wait()), 4000.0, 150.0) << "less the handler's own time";

  // Masked across three matches: the first is taken late, two are lost.
  noInterrupts();
  device.board().spend(3 * 8001);
  interrupts();
  EXPECT_EQ(tc0.lost_ticks(), 2u);
}

TEST(Supervision, SilentAccelerometerIsReportedOnceASecondAtTheCountdownsTimes) {
  VirtualDevice device;
  device.accelerometer().set_absent(0);
  tick_times.clear();
  recording_device = &device;
  device.board().interrupts().set_handler(TC0_IRQn, recording_tc0_handler);
  device.run_for(3.5);
  recording_device = nullptr;

  std::vector<Cycles> reported;  // when each warning's first byte was sent
  const auto& bytes = device.received();
  const std::string text = device.received_text();
  for (std::size_t at = text.find("Acelerometro no responde\r\n"); at != std::string::npos;
       at = text.find("Acelerometro no responde\r\n", at + 1))
    reported.push_back(bytes[at].time - device.board().uart().byte_time());
  ASSERT_EQ(reported.size(), 3u);
  // The countdown starts at 10 and falls on every 100 ms step from the
  // timer's start: it reaches 0 on ticks 1000, 2000, 3000, and the next pass
  // reports it after the stop and configuration sequences, whose 14
  // transfers each end at the unanswered address byte: START, the address
  // and STOP (11 bit times of 10 us), with the Wire call around them.
  constexpr Cycles kBit = board::sim::kCpuHz / 100'000;
  constexpr Cycles kWireCall = 100;  // code and register accesses of one call, generously
  const Cycles restart = 14 * (11 * kBit + kWireCall);
  for (std::size_t k = 0; k < reported.size(); ++k) {
    const Cycles tick = tick_times.at(1000 * (k + 1) - 1);
    EXPECT_GT(reported[k], tick) << k;
    EXPECT_LT(reported[k] - tick, 2000u + restart) << k;
  }
}

}  // namespace
