// The register models as the chip's layout declares them: an access no
// model implements fails the test that makes it, by the register's name,
// unless the test allows that register; reserved bits read 0 and writes to
// them do nothing, one table of cases a model.
#include <chip/saml21e17b.h>
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>

#include "board/sim/host/virtual_device.h"
#include "tests/support/unmodelled.h"

namespace {

using board::sim::VirtualDevice;

class RegisterModels : public ::testing::Test {
 protected:
  RegisterModels() { device.start_board(); }
  VirtualDevice device;
};

TEST_F(RegisterModels, AnAccessNoModelImplementsFailsTheTestByItsName) {
  EXPECT_NONFATAL_FAILURE(TC0->CC1 = 0x1234, "TC0 CC1: write of 0x1234 not modelled, ignored");
  EXPECT_NONFATAL_FAILURE(EXPECT_EQ(TC0->CC1, 0), "TC0 CC1: read not modelled, reads 0x0000");
  // Reserved space between registers, named by its offset.
  EXPECT_NONFATAL_FAILURE((&TC0->DBGCTRL)[-1] = 1, "TC0 offset 0x0E");
  EXPECT_EQ(device.board().unmodelled().count(), 3u);
}

TEST_F(RegisterModels, ATestThatMeansItAllowsTheRegisterByName) {
  board::sim::test::allow_unmodelled("TC0 CTRLBSET");
  TC0->CTRLBSET = 0x40;  // STOP: a command the model does not have
  EXPECT_EQ(device.board().unmodelled().count(), 1u) << "still counted";
}

// Writes all ones to a register and reads back only the bits it has.
struct ReservedCase {
  const char* name;
  std::function<void()> write_ones;
  std::function<std::uint32_t()> read;
  std::uint32_t expected;
};

template <std::size_t N>
void expect_reserved_bits(const ReservedCase (&cases)[N]) {
  for (const ReservedCase& c : cases) {
    c.write_ones();
    EXPECT_EQ(c.read(), c.expected) << c.name;
  }
}

TEST_F(RegisterModels, TcReservedBitsReadZero) {
  const ReservedCase cases[] = {
      {"INTENSET: OVF, ERR, MC0, MC1", [] { TC0->INTENSET = 0xFF; }, [] { return uint32_t{TC0->INTENSET}; }, 0x33},
      {"WAVE: WAVEGEN", [] { TC0->WAVE = 0xFF; }, [] { return uint32_t{TC0->WAVE}; }, 0x03},
      {"CTRLA: every field but SWRST and ENABLE", [] { TC0->CTRLA = 0xFFFFFFFCu; },
       [] { return uint32_t{TC0->CTRLA}; }, 0x00330FFCu},
  };
  expect_reserved_bits(cases);
}

}  // namespace
