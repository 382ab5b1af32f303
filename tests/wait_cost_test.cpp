// What a wait costs the host: a flag that can change only at a scheduled
// event is read once per wait, and the clock moves to the event in that
// one read. A wait that polled turn by turn would read the flag once every
// two cycles (thousands of reads for one I2C byte or one flash erase).
#include <Arduino.h>
#include <Wire.h>
#include <chip/saml21e17b.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>

#include "board/sim/host/flash_area_cells.h"
#include "board/sim/host/virtual_device.h"

namespace {

using board::sim::VirtualDevice;

std::uint64_t accesses_of(VirtualDevice& device, const std::function<void()>& work) {
  const std::uint64_t before = device.board().register_accesses();
  work();
  return device.board().register_accesses() - before;
}

TEST(WaitCost, EachWaitOnTheBoardLayerReadsItsFlagOnce) {
  struct Case {
    const char* name;
    std::function<void()> work;
    std::uint64_t most;  // the accesses the code makes with one read per wait, and a little room
  };
  const Case cases[] = {
      // ADDR, INTFLAG and STATUS per phase, DATA, then STOP and its SYNCBUSY.
      {"register address written", [] {
         Wire.beginTransmission(0x53);
         Wire.write(0x32);
         Wire.endTransmission();
       }, 12},
      // ADDR and INTFLAG, DATA and INTFLAG for five bytes, then NACK, STOP, the last DATA.
      {"six bytes read", [] { Wire.requestFrom(0x53, size_t{6}); }, 20},
      {"row erase", [] {
         NVMCTRL->ADDR = (board::sim::flash_area_place().base - RWWEE_BASE) / 2;  // offset in the section, 16-bit units
         NVMCTRL->CTRLA = static_cast<std::uint16_t>(NVMCTRL_CTRLA_CMDEX_KEY | NVMCTRL_CTRLA_CMD_RWWEEER);
         while ((NVMCTRL->INTFLAG & NVMCTRL_INTFLAG_READY) == 0) {
         }
       }, 4},
  };
  for (const auto& c : cases) {
    VirtualDevice device;
    device.start_board();
    EXPECT_LE(accesses_of(device, c.work), c.most) << c.name;
  }
}

TEST(WaitCost, FirstBootOnABlankFlashReadsEachFlagOncePerWait) {
  // Clocks, serial port, I2C set-up, the accelerometer's configuration and
  // the first settings written to a blank flash: each flash operation's
  // READY wait is one read. The commit reads its areas back a word a read
  // (some 1500 reads).
  VirtualDevice device;
  ASSERT_TRUE(device.run_pass());
  EXPECT_GT(device.flash_commands().row_erases, 0u) << "the blank flash was written";
  EXPECT_LE(device.board().register_accesses(), 5000u) << "each READY and SYNCBUSY wait one read";
}

}  // namespace
