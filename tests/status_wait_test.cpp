// A poll of a status that can change only at a known time moves the clock
// there in one read. A core that takes interrupts itself ends that wait at
// an event after which it would take one: the read then shows the status
// as it stands at that time, still busy, and the poll goes on after the
// handler.
#include <board_pins.h>
#include <chip/oscctrl.h>
#include <chip/saml21e17b.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>

#include "board/sim/peripherals/chip.h"
#include "board/sim/peripherals/sercom_offsets.h"
#include "board/sim/host/virtual_device.h"

namespace {

using board::sim::Chip;
using board::sim::Cycles;
using board::sim::kNever;
using board::sim::VirtualDevice;

// An event of its own a few cycles ahead: where the interrupt comes.
class Interruption final : public board::sim::TimedDevice {
 public:
  void at(Cycles t) { at_ = t; }
  Cycles next_event() const override { return at_; }
  void on_event(Cycles) override { at_ = kNever; }

 private:
  Cycles at_ = kNever;
};

constexpr std::uint32_t kOscStatus = 0x0C;
constexpr std::uint32_t kOsc16mctrl = 0x14;
constexpr std::uint32_t kGclkSyncbusy = 0x04;
constexpr std::uint32_t kGclkGenctrl1 = 0x20 + 4;

struct Case {
  const char* name;
  // Starts something that stays busy for longer than `kCut` cycles.
  std::function<void(Chip&)> start;
  // Reads the status; returns the busy bits.
  std::function<std::uint32_t(Chip&)> busy;
};

constexpr Cycles kCut = 5;
constexpr unsigned kWireSercom = (kWireWiring.base - SERCOM0_BASE) / 0x400;

TEST(StatusWait, AWaitCutShortByAnInterruptSeesTheStatusStillBusy) {
  using namespace board::sim::sercom;
  const Case cases[] = {
      {"OSC16M start-up",
       [](Chip& c) {
         // The CPU off OSC16M first, as the chip needs: it stops otherwise.
         c.gclk.write(kGclkGenctrl1 - 4, 4, GCLK_GENCTRL_SRC_OSCULP32K | GCLK_GENCTRL_GENEN);
         while (c.gclk.read(kGclkSyncbusy, 4) != 0) {
         }
         c.oscctrl.write(kOsc16mctrl, 1, 0);
         while ((c.oscctrl.read(kOscStatus, 1) & OSCCTRL_STATUS_OSC16MRDY) != 0) {
         }
         c.oscctrl.write(kOsc16mctrl, 1, OSCCTRL_OSC16MCTRL_ENABLE | OSCCTRL_OSC16MCTRL_FSEL_8MHZ);
       },
       [](Chip& c) { return (c.oscctrl.read(kOscStatus, 1) & OSCCTRL_STATUS_OSC16MRDY) ^ OSCCTRL_STATUS_OSC16MRDY; }},
      {"OSC16M stop",
       [](Chip& c) {
         c.gclk.write(kGclkGenctrl1 - 4, 4, GCLK_GENCTRL_SRC_OSCULP32K | GCLK_GENCTRL_GENEN);
         while (c.gclk.read(kGclkSyncbusy, 4) != 0) {
         }
         c.oscctrl.write(kOsc16mctrl, 1, 0);
       },
       [](Chip& c) { return c.oscctrl.read(kOscStatus, 1) & OSCCTRL_STATUS_OSC16MRDY; }},
      {"GCLK generator set-up",
       [](Chip& c) { c.gclk.write(kGclkGenctrl1, 4, GCLK_GENCTRL_SRC_OSCULP32K | GCLK_GENCTRL_GENEN); },
       [](Chip& c) { return c.gclk.read(kGclkSyncbusy, 4) & gclk_syncbusy_genctrl(1); }},
      {"I2C STOP",
       [](Chip& c) {
         c.gclk.write(board::sim::GclkModel::kPchctrl + 4 * (GCLK_PCH_SERCOM0_CORE + kWireSercom), 4, GCLK_PCHCTRL_CHEN);
         c.i2c.write(kCtrla, 4, SERCOM_CTRLA_MODE_I2C_MASTER | SERCOM_CTRLA_ENABLE);
         c.i2c.write(kStatus, 2, SERCOM_I2CM_STATUS_BUSSTATE_IDLE);
         c.i2c.write(kAddr, 4, 0x53u << 1);
         ASSERT_NE(c.i2c.read(kIntflag, 1) & SERCOM_I2CM_INT_MB, 0u);  // the address refused
         c.i2c.write(kCtrlb, 4, SERCOM_I2CM_CTRLB_CMD_STOP);
       },
       [](Chip& c) { return c.i2c.read(kSyncbusy, 4) & SERCOM_I2CM_SYNCBUSY_SYSOP; }},
  };
  for (const auto& c : cases) {
    Interruption interruption;
    VirtualDevice device;
    auto& board = device.board();
    board.add_timed(&interruption);
    c.start(device.chip());
    const Cycles start = board.now();
    interruption.at(start + kCut);
    board.reschedule();
    board.wake_idle_when([] { return true; });
    EXPECT_NE(c.busy(device.chip()), 0u) << c.name;
    EXPECT_EQ(board.now(), start + kCut) << c.name << ": the wait ended at the interruption";
    // Polled again with no interruption, the wait runs to the end.
    board.wake_idle_when({});
    EXPECT_EQ(c.busy(device.chip()), 0u) << c.name;
  }
}

// The blocks of the board that runs now.
SercomUsart* usart() { return KORVALT_PERIPHERAL(SercomUsart, kSerial1Wiring.base); }
SercomI2cm* i2c() { return KORVALT_PERIPHERAL(SercomI2cm, kWireWiring.base); }

// SWRST and a change of ENABLE read busy in SYNCBUSY for the
// synchronisation time the timing table gives, from the write on: a single
// look sees the bit set, a poll ends exactly then.
TEST(StatusWait, SoftwareResetAndEnableTakeTheirSynchronisationTime) {
  using board::sim::Timing;
  struct SyncCase {
    const char* name;
    std::function<void()> write;
    std::function<std::uint32_t()> syncbusy;
    std::uint32_t bit;
    Timing time;
  };
  const SyncCase cases[] = {
      {"USART SWRST", [] { usart()->CTRLA = SERCOM_CTRLA_SWRST; }, [] { return uint32_t{usart()->SYNCBUSY}; },
       SERCOM_SYNCBUSY_SWRST, Timing::SercomSync},
      {"USART disabled", [] { usart()->CTRLA = usart()->CTRLA & ~SERCOM_CTRLA_ENABLE; },
       [] { return uint32_t{usart()->SYNCBUSY}; }, SERCOM_SYNCBUSY_ENABLE, Timing::SercomSync},
      {"I2C master SWRST", [] { i2c()->CTRLA = SERCOM_CTRLA_SWRST; }, [] { return uint32_t{i2c()->SYNCBUSY}; },
       SERCOM_SYNCBUSY_SWRST, Timing::SercomSync},
      {"I2C master disabled", [] { i2c()->CTRLA = i2c()->CTRLA & ~SERCOM_CTRLA_ENABLE; },
       [] { return uint32_t{i2c()->SYNCBUSY}; }, SERCOM_SYNCBUSY_ENABLE, Timing::SercomSync},
      {"I2C master enabled",
       [] {
         i2c()->CTRLA = SERCOM_CTRLA_SWRST;
         while (i2c()->SYNCBUSY != 0) {
         }
         i2c()->CTRLA = SERCOM_CTRLA_MODE_I2C_MASTER | SERCOM_CTRLA_ENABLE;
       },
       [] { return uint32_t{i2c()->SYNCBUSY}; }, SERCOM_SYNCBUSY_ENABLE, Timing::SercomSync},
      {"TC0 SWRST", [] { TC0->CTRLA = TC_CTRLA_SWRST; }, [] { return uint32_t{TC0->SYNCBUSY}; }, TC_SYNCBUSY_SWRST,
       Timing::TcSync},
  };
  for (const auto& c : cases) {
    VirtualDevice device;
    device.start_board();
    c.write();
    const Cycles written = device.board().now();
    EXPECT_EQ(c.syncbusy(), c.bit) << c.name << ": busy at once";
    EXPECT_EQ(c.syncbusy(), 0u) << c.name << ": the poll waits it out";
    EXPECT_EQ(device.board().now(), written + board::sim::cycles(c.time)) << c.name;
  }
}

}  // namespace
