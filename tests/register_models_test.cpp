// The register models as the chip's layout declares them: an access no
// model implements fails the test that makes it, by the register's name,
// unless the test allows that register; reserved bits read 0 and writes to
// them do nothing, one table of cases a model.
#include <Arduino.h>
#include <Wire.h>
#include <chip/saml21e17b.h>
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>

#include "board/sim/host/virtual_device.h"
#include "tests/support/unmodelled.h"

namespace {

using board::sim::kUsartInterrupts;
using board::sim::VirtualDevice;

// Drives the simulated board through the chip's register structures and checks what comes back.
// Each fixture test gets its own VirtualDevice with the board already started, so one test's
// register writes don't reach the next. The reserved-bit tests pass tables of write, read and
// expected value to expect_reserved_bits; the others check the count of unmodelled accesses, the
// I2C master's interrupt line and clock settings that must end the run. The clock test builds a
// device for each case, since a case leaves its board failed.
class RegisterModels : public ::testing::Test {
 protected:
  RegisterModels() { device.start_board(); }
  VirtualDevice device;
};

TEST_F(RegisterModels, AnAccessNoModelImplementsFailsTheTestByItsName) {
  EXPECT_NONFATAL_FAILURE(TC0->CC1 = 0x1234, "TC0 CC1: write of 0x1234 not modelled, ignored");
  // The inner EXPECT_EQ must hold, because the macro accepts exactly one failure: the model's own
  // report. A read giving anything but 0 would add a second.
  EXPECT_NONFATAL_FAILURE(EXPECT_EQ(TC0->CC1, 0), "TC0 CC1: read not modelled, reads 0x0000");
  // Reserved space between registers, named by its offset.
  EXPECT_NONFATAL_FAILURE((&TC0->DBGCTRL)[-1] = 1, "TC0 offset 0x0E");
  // A write and a read of CC1 plus the write at 0x0E, the byte before DBGCTRL: accesses are
  // counted, not distinct registers.
  EXPECT_EQ(device.board().unmodelled().count(), 3u);
}

TEST_F(RegisterModels, ATestThatMeansItAllowsTheRegisterByName) {
  // Must come before the access, or the write below would fail the test.
  board::sim::test::allow_unmodelled("TC0 CTRLBSET");
  TC0->CTRLBSET = 0x40;  // STOP: a command the model does not have
  EXPECT_EQ(device.board().unmodelled().count(), 1u) << "still counted";
}

// Writes all ones to a register and reads back only the bits it has.
struct ReservedCase {
  const char* name;
  // A std::function rather than a plain function pointer, because the USART cases capture the
  // register pointer.
  std::function<void()> write_ones;
  std::function<std::uint32_t()> read;
  std::uint32_t expected;
};

// N is deduced from the array, so a table can grow without a count to keep in step.
template <std::size_t N>
void expect_reserved_bits(const ReservedCase (&cases)[N]) {
  for (const ReservedCase& c : cases) {
    c.write_ones();
    // EXPECT, not ASSERT: after a wrong register the rest of the table still runs, and the name
    // tells which entry failed.
    EXPECT_EQ(c.read(), c.expected) << c.name;
  }
}

TEST_F(RegisterModels, TcReservedBitsReadZero) {
  // 0x33 is bits 0, 1, 4 and 5. The CTRLA case writes 0 to bits 0 and 1, so it neither resets nor
  // enables the timer while its other fields are checked.
  const ReservedCase cases[] = {
      {"INTENSET: OVF, ERR, MC0, MC1", [] { TC0->INTENSET = 0xFF; }, [] { return uint32_t{TC0->INTENSET}; }, 0x33},
      {"WAVE: WAVEGEN", [] { TC0->WAVE = 0xFF; }, [] { return uint32_t{TC0->WAVE}; }, 0x03},
      {"CTRLA: every field but SWRST and ENABLE", [] { TC0->CTRLA = 0xFFFFFFFCu; },
       [] { return uint32_t{TC0->CTRLA}; }, 0x00330FFCu},
  };
  expect_reserved_bits(cases);
}

TEST_F(RegisterModels, CoreAndUsartReservedBitsReadZero) {
  auto* u = KORVALT_PERIPHERAL(SercomUsart, SERCOM3_BASE);
  const ReservedCase cases[] = {
      {"SysTick RVR: RELOAD 23:0", [] { SYSTICK->RVR = 0xFFFFFFFFu; }, [] { return uint32_t{SYSTICK->RVR}; },
       0x00FFFFFFu},
      {"SCB SHPR3: the top two bits of PendSV's and SysTick's bytes", [] { SCB->SHPR3 = 0xFFFFFFFFu; },
       [] { return uint32_t{SCB->SHPR3}; }, 0xC0C00000u},
      {"SCB SHPR2: SVCall's top two bits", [] { SCB->SHPR2 = 0xFFFFFFFFu; }, [] { return uint32_t{SCB->SHPR2}; },
       0xC0000000u},
      {"USART INTENSET: DRE, TXC, RXC, ERROR (masked: Serial1's handler would take DRE back)",
       [u] {
         // Interrupts stay masked when this returns; the read function below unmasks them, so the
         // two must run as a pair.
         noInterrupts();
         u->INTENSET = 0xFF;
       },
       [u] {
         // The order matters: take the value, clear the enables, and only then let interrupts in,
         // so that no handler changes INTENSET before it is read.
         const uint32_t v = u->INTENSET;
         u->INTENCLR = 0xFF;
         interrupts();
         return v;
       },
       kUsartInterrupts},
      {"USART CTRLB: its fields (written while enabled)", [u] { u->CTRLB = 0xFFFFFFFFu; },
       [u] { return uint32_t{u->CTRLB}; }, 0x00032747u},
  };
  expect_reserved_bits(cases);
}

TEST_F(RegisterModels, ClockNvmWdtPortAndNvicReservedBitsReadZero) {
  // The masks follow from the fields: PCHCTRL's 0xCF is GEN in bits 3:0 plus bits 6 and 7, and
  // APBCMASK's 0x7FFF is 5 + 3 + 4 + 3 = 15 peripherals.
  const ReservedCase cases[] = {
      {"WDT EWCTRL: EWOFFSET (disabled)", [] { WDT->EWCTRL = 0xFF; }, [] { return uint32_t{WDT->EWCTRL}; }, 0x0F},
      {"WDT INTENSET: EW", [] { WDT->INTENSET = 0xFF; }, [] { return uint32_t{WDT->INTENSET}; }, WDT_INTFLAG_EW},
      {"NVMCTRL INTENSET: READY, ERROR", [] { NVMCTRL->INTENSET = 0xFF; },
       [] { return uint32_t{NVMCTRL->INTENSET}; }, NVMCTRL_INTFLAG_READY | NVMCTRL_INTFLAG_ERROR},
      {"GCLK GENCTRL: SRC, GENEN, IDC, OOV, OE, DIVSEL, RUNSTDBY, DIV", [] { GCLK->GENCTRL[5] = 0xFFFFFFFFu; },
       [] { return uint32_t{GCLK->GENCTRL[5]}; }, 0xFFFF3F0Fu},
      {"GCLK PCHCTRL: GEN, CHEN, WRTLOCK", [] { GCLK->PCHCTRL[30] = 0xFFFFFFFFu; },
       [] { return uint32_t{GCLK->PCHCTRL[30]}; }, 0xCFu},
      {"PORT PINCFG: PMUXEN, INEN, PULLEN, DRVSTR", [] { PORT->PINCFG[3] = 0xFF; },
       [] { return uint32_t{PORT->PINCFG[3]}; }, 0x47},
      {"MCLK APBCMASK: SERCOM0-4, TCC0-2, TC0-3, DAC, AES, TRNG", [] { MCLK->APBCMASK = 0xFFFFFFFFu; },
       [] { return uint32_t{MCLK->APBCMASK}; }, 0x00007FFFu},
      {"NVIC IPR: the top two bits of each byte", [] { NVIC->IPR[7] = 0xFFFFFFFFu; },
       [] { return uint32_t{NVIC->IPR[7]}; }, 0xC0C0C0C0u},
  };
  expect_reserved_bits(cases);
}

TEST_F(RegisterModels, TheI2cMasterRaisesItsLineAtThePhasesEnd) {
  Wire.begin();
  auto* m = KORVALT_PERIPHERAL(SercomI2cm, SERCOM0_BASE);
  auto& nvic = device.board().interrupts();
  const unsigned line = SERCOM0_IRQn;
  m->INTENSET = 0xFF;
  EXPECT_EQ(m->INTENSET, SERCOM_I2CM_INT_MB | SERCOM_I2CM_INT_SB | SERCOM_I2CM_INT_ERROR) << "reserved bits read 0";
  // Leaves MB as the one enabled source, so the line's state below can only come from it.
  m->INTENCLR = SERCOM_I2CM_INT_SB | SERCOM_I2CM_INT_ERROR;
  m->ADDR = 0x1Du << 1;  // nobody there: MB at the address phase's end
  EXPECT_FALSE(nvic.pending(line)) << "not before the phase ends";
  // Simulated time has to be spent for the phase to end. An address byte and its acknowledge are
  // nine bits, 90 us at 100 kHz, so 200 us covers them.
  device.board().spend(board::sim::from_seconds(200e-6));
  EXPECT_TRUE(nvic.pending(line)) << "MB with its enable: the request line is high";
  NVIC->ICPR[0] = 1u << line;
  EXPECT_TRUE(nvic.pending(line)) << "a level: pending again while MB stands";
  // The flag goes first, then the pending bit: in the other order the standing flag would set it
  // pending again, as just shown.
  m->INTFLAG = SERCOM_I2CM_INT_MB;
  NVIC->ICPR[0] = 1u << line;
  EXPECT_FALSE(nvic.pending(line));
}

// Each ends the run with the reason the chip would stop or misbehave.
TEST(ClockSetUps, WhatTheChipCannotRunOnEndsTheRun) {
  struct Case {
    const char* name;
    std::function<void()> set_up;
    // A part of the failure text, searched for below, so the full message may say more.
    const char* reason;
  };
  const Case cases[] = {
      {"no flash wait state at 8 MHz", [] { NVMCTRL->CTRLB = NVMCTRL->CTRLB & ~NVMCTRL_CTRLB_RWS_Msk; },
       "NVMCTRL CTRLB.RWS 0 with the CPU at 8000 kHz"},
      {"OSC16M off under the CPU", [] { OSCCTRL->OSC16MCTRL = 0; }, "the CPU clock stopped"},
      {"the CPU moved to OSC16M before it is ready",
       [] {
         GCLK->GENCTRL[0] = GCLK_GENCTRL_SRC_OSCULP32K | GCLK_GENCTRL_GENEN;
         // Waits until the CPU really runs from OSCULP32K; stopping OSC16M earlier is the last
         // case of this table.
         while ((GCLK->SYNCBUSY & gclk_syncbusy_genctrl(0)) != 0) {
         }
         OSCCTRL->OSC16MCTRL = 0;
         // Waits for the ready bit to fall, so that enabling again is allowed and only the early
         // switch back remains to fail.
         while ((OSCCTRL->STATUS & OSCCTRL_STATUS_OSC16MRDY) != 0) {
         }
         OSCCTRL->OSC16MCTRL = OSCCTRL_OSC16MCTRL_FSEL_8MHZ | OSCCTRL_OSC16MCTRL_ENABLE;
         GCLK->GENCTRL[0] = GCLK_GENCTRL_SRC_OSC16M | GCLK_GENCTRL_GENEN;
       },
       "not yet ready (OSC16MRDY)"},
      {"OSC16M enabled again before OSC16MRDY fell",
       [] {
         GCLK->GENCTRL[0] = GCLK_GENCTRL_SRC_OSCULP32K | GCLK_GENCTRL_GENEN;
         while ((GCLK->SYNCBUSY & gclk_syncbusy_genctrl(0)) != 0) {
         }
         OSCCTRL->OSC16MCTRL = 0;
         // No wait for OSC16MRDY after the line above, which is the whole point of this case.
         OSCCTRL->OSC16MCTRL = OSCCTRL_OSC16MCTRL_FSEL_8MHZ | OSCCTRL_OSC16MCTRL_ENABLE;
       },
       "before OSC16MRDY fell"},
      {"OSC16M off while the CPU still switches away from it",
       [] {
         GCLK->GENCTRL[0] = GCLK_GENCTRL_SRC_OSCULP32K | GCLK_GENCTRL_GENEN;
         // SYNCBUSY is not polled first, so the CPU still depends on the oscillator being turned
         // off.
         OSCCTRL->OSC16MCTRL = 0;
       },
       "the CPU clock stopped"},
  };
  for (const Case& c : cases) {
    VirtualDevice device;
    device.start_board();
    // Checked before set_up, so a failure found afterwards belongs to the case and not to the
    // start-up.
    ASSERT_FALSE(device.board().failed()) << c.name << ": the board layer's own start-up is sound";
    c.set_up();
    EXPECT_TRUE(device.board().failed()) << c.name;
    EXPECT_NE(device.board().failure().find(c.reason), std::string::npos) << c.name << ": " << device.board().failure();
  }
}

}  // namespace
