// SERCOM in its two modes the board uses: USART with the internal clock and
// I2C master. One block, two views of the same registers.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "chip/reg.h"

// Maps the SERCOM register blocks and supplies the bit values and baud divisors to write into
// them. SercomUsart and SercomI2cm overlay the same base address, and the mode in CTRLA decides
// which one fits: CTRLA, INTFLAG and SYNCBUSY share offsets, while BAUD and DATA differ in width.
// A block needs its bus clock bit from mclk_apbcmask_sercom and its core clock channel running
// before it is configured. The two baud functions turn clock rates into BAUD values, and
// compile-time checks hold the layouts and one known result of each function.
constexpr uint32_t SERCOM0_BASE = 0x42000000u;
constexpr uint32_t SERCOM1_BASE = 0x42000400u;
constexpr uint32_t SERCOM2_BASE = 0x42000800u;
constexpr uint32_t SERCOM3_BASE = 0x42000C00u;
constexpr uint32_t SERCOM4_BASE = 0x42001000u;
// On another bus bridge than the rest: stepping 0x400 a block from SERCOM0 would give 0x42001400,
// not this address.
constexpr uint32_t SERCOM5_BASE = 0x43000400u;
// The last register, one byte at 0x30, rounded up to a whole 32-bit word.
constexpr uint32_t SERCOM_BLOCK_SIZE = 0x34;

// Interrupt lines and generic clock channels (CORE, and SLOW shared by 0..4).
constexpr uint32_t SERCOM0_IRQn = 8;
constexpr uint32_t GCLK_PCH_SERCOM0_CORE = 18;
// The slow clock times the I2C time-outs; the bit rates come from the core channel.
constexpr uint32_t GCLK_PCH_SERCOM_SLOW = 17;

// ---- USART ----------------------------------------------------------------
struct SercomUsart {
  Reg<uint32_t> CTRLA;     // 0x00
  Reg<uint32_t> CTRLB;     // 0x04
  Reg<uint32_t> CTRLC;     // 0x08
  Reg<uint16_t> BAUD;      // 0x0C
  Reg<uint8_t> RXPL;       // 0x0E
  uint8_t reserved_0f[5];  // 0x0F
  // Writing 1 disables an interrupt and 0 leaves it alone, but a read returns the enabled ones.
  // Use a plain write: |= would disable everything that is enabled.
  Reg<uint8_t> INTENCLR;   // 0x14
  uint8_t reserved_15;     // 0x15
  Reg<uint8_t> INTENSET;   // 0x16
  uint8_t reserved_17;     // 0x17
  // Flags are cleared by writing 1, so |= would also clear other pending flags.
  Reg<uint8_t> INTFLAG;    // 0x18
  uint8_t reserved_19;     // 0x19
  Reg<uint16_t> STATUS;    // 0x1A
  Reg<uint32_t> SYNCBUSY;  // 0x1C
  uint8_t reserved_20[8];  // 0x20
  Reg<uint16_t> DATA;      // 0x28
  uint8_t reserved_2a[6];  // 0x2A
  Reg<uint8_t> DBGCTRL;    // 0x30
};

constexpr uint32_t SERCOM_CTRLA_SWRST = 1u << 0;
constexpr uint32_t SERCOM_CTRLA_ENABLE = 1u << 1;
constexpr uint32_t SERCOM_CTRLA_MODE_Pos = 2;
constexpr uint32_t SERCOM_CTRLA_MODE_Msk = 7u << SERCOM_CTRLA_MODE_Pos;
constexpr uint32_t SERCOM_CTRLA_MODE_USART_INT_CLK = 1u << SERCOM_CTRLA_MODE_Pos;
constexpr uint32_t SERCOM_CTRLA_MODE_I2C_MASTER = 5u << SERCOM_CTRLA_MODE_Pos;

constexpr uint32_t SERCOM_USART_CTRLA_SAMPR_Pos = 13;
constexpr uint32_t SERCOM_USART_CTRLA_SAMPR_Msk = 7u << SERCOM_USART_CTRLA_SAMPR_Pos;
// sercom_usart_baud holds for this setting only; other sample rates need another formula.
constexpr uint32_t SERCOM_USART_CTRLA_SAMPR_16X_ARITHMETIC = 0u << SERCOM_USART_CTRLA_SAMPR_Pos;
constexpr uint32_t SERCOM_USART_CTRLA_TXPO_Pos = 16;
constexpr uint32_t SERCOM_USART_CTRLA_TXPO_Msk = 3u << SERCOM_USART_CTRLA_TXPO_Pos;
constexpr uint32_t SERCOM_USART_CTRLA_RXPO_Pos = 20;
constexpr uint32_t SERCOM_USART_CTRLA_RXPO_Msk = 3u << SERCOM_USART_CTRLA_RXPO_Pos;
constexpr uint32_t SERCOM_USART_CTRLA_FORM_Pos = 24;
constexpr uint32_t SERCOM_USART_CTRLA_FORM_Msk = 0xFu << SERCOM_USART_CTRLA_FORM_Pos;
constexpr uint32_t SERCOM_USART_CTRLA_CMODE = 1u << 28;  // 1: synchronous
// Ordinary UART framing sends the lowest bit first, so this must be set; 0 sends the highest
// first.
constexpr uint32_t SERCOM_USART_CTRLA_DORD = 1u << 30;   // 1: LSB first
constexpr uint32_t SERCOM_USART_CTRLB_CHSIZE_Msk = 7u;   // 0: 8 bits
constexpr uint32_t SERCOM_USART_CTRLB_SBMODE = 1u << 6;  // 1: two stop bits
constexpr uint32_t SERCOM_USART_CTRLB_TXEN = 1u << 16;
constexpr uint32_t SERCOM_USART_CTRLB_RXEN = 1u << 17;
constexpr uint8_t SERCOM_USART_INT_DRE = 1u << 0;
// Set once the last character has left the shift register; DRE only says that DATA can take
// another.
constexpr uint8_t SERCOM_USART_INT_TXC = 1u << 1;
constexpr uint8_t SERCOM_USART_INT_RXC = 1u << 2;
constexpr uint8_t SERCOM_USART_INT_ERROR = 1u << 7;
constexpr uint16_t SERCOM_USART_STATUS_PERR = 1u << 0;
constexpr uint16_t SERCOM_USART_STATUS_FERR = 1u << 1;
constexpr uint16_t SERCOM_USART_STATUS_BUFOVF = 1u << 2;
// After a software reset, wait for this bit to clear before configuring the block.
constexpr uint32_t SERCOM_SYNCBUSY_SWRST = 1u << 0;
constexpr uint32_t SERCOM_SYNCBUSY_ENABLE = 1u << 1;
constexpr uint32_t SERCOM_USART_SYNCBUSY_CTRLB = 1u << 2;

// BAUD of the arithmetic 16x mode: 65536 * (1 - 16 * baud / f_ref), rounded.
constexpr uint16_t sercom_usart_baud(uint32_t f_ref_hz, uint32_t baud) {
  // 64 bits are needed: at 38400 Bd the product is 40265318400, far beyond 32 bits.
  const uint64_t scaled = 65536ull * 16u * baud;
  // Adding half the divisor rounds to nearest. f_ref_hz must not be 0, and baud may be at most
  // f_ref_hz / 16, where the result reaches 0.
  return static_cast<uint16_t>(65536u - (scaled + f_ref_hz / 2) / f_ref_hz);
}

// ---- I2C master -----------------------------------------------------------
struct SercomI2cm {
  Reg<uint32_t> CTRLA;     // 0x00
  Reg<uint32_t> CTRLB;     // 0x04
  uint8_t reserved_08[4];  // 0x08
  Reg<uint32_t> BAUD;      // 0x0C
  uint8_t reserved_10[4];  // 0x10
  Reg<uint8_t> INTENCLR;   // 0x14
  uint8_t reserved_15;     // 0x15
  Reg<uint8_t> INTENSET;   // 0x16
  uint8_t reserved_17;     // 0x17
  Reg<uint8_t> INTFLAG;    // 0x18
  uint8_t reserved_19;     // 0x19
  Reg<uint16_t> STATUS;    // 0x1A
  Reg<uint32_t> SYNCBUSY;  // 0x1C
  uint8_t reserved_20[4];  // 0x20
  Reg<uint32_t> ADDR;      // 0x24
  Reg<uint8_t> DATA;       // 0x28
  uint8_t reserved_29[7];  // 0x29
  Reg<uint8_t> DBGCTRL;    // 0x30
};

constexpr uint32_t SERCOM_I2CM_CTRLA_SDAHOLD_Pos = 20;
constexpr uint32_t SERCOM_I2CM_CTRLA_SDAHOLD_300NS_600NS = 2u << SERCOM_I2CM_CTRLA_SDAHOLD_Pos;
constexpr uint32_t SERCOM_I2CM_CTRLA_SPEED_Pos = 24;
constexpr uint32_t SERCOM_I2CM_CTRLA_SPEED_Msk = 3u << SERCOM_I2CM_CTRLA_SPEED_Pos;
constexpr uint32_t SERCOM_I2CM_CTRLA_INACTOUT_Pos = 28;
constexpr uint32_t SERCOM_I2CM_CTRLA_LOWTOUTEN = 1u << 30;
constexpr uint32_t SERCOM_I2CM_CTRLB_SMEN = 1u << 8;
constexpr uint32_t SERCOM_I2CM_CTRLB_CMD_Pos = 16;
constexpr uint32_t SERCOM_I2CM_CTRLB_CMD_Msk = 3u << SERCOM_I2CM_CTRLB_CMD_Pos;
constexpr uint32_t SERCOM_I2CM_CTRLB_CMD_REPEATED_START = 1u << SERCOM_I2CM_CTRLB_CMD_Pos;
constexpr uint32_t SERCOM_I2CM_CTRLB_CMD_READ_BYTE = 2u << SERCOM_I2CM_CTRLB_CMD_Pos;
constexpr uint32_t SERCOM_I2CM_CTRLB_CMD_STOP = 3u << SERCOM_I2CM_CTRLB_CMD_Pos;
// Only selects the answer; it goes out when a CMD is written, or on a DATA read in smart mode. Set
// it before ending a read, so that the slave releases SDA for the STOP.
constexpr uint32_t SERCOM_I2CM_CTRLB_ACKACT = 1u << 18;  // 1: NACK
constexpr uint32_t SERCOM_I2CM_BAUD_BAUD_Msk = 0xFFu;
// Also set when the address of a read is refused, so waiting for SB alone could hang.
constexpr uint8_t SERCOM_I2CM_INT_MB = 1u << 0;
constexpr uint8_t SERCOM_I2CM_INT_SB = 1u << 1;
constexpr uint8_t SERCOM_I2CM_INT_ERROR = 1u << 7;
constexpr uint16_t SERCOM_I2CM_STATUS_BUSERR = 1u << 0;
constexpr uint16_t SERCOM_I2CM_STATUS_ARBLOST = 1u << 1;
constexpr uint16_t SERCOM_I2CM_STATUS_RXNACK = 1u << 2;
constexpr uint16_t SERCOM_I2CM_STATUS_BUSSTATE_Pos = 4;
constexpr uint16_t SERCOM_I2CM_STATUS_BUSSTATE_Msk = 3u << SERCOM_I2CM_STATUS_BUSSTATE_Pos;
// The state after enabling. Writing IDLE to the field lets the master start without waiting for a
// STOP or time-out.
constexpr uint16_t SERCOM_I2CM_STATUS_BUSSTATE_UNKNOWN = 0u << SERCOM_I2CM_STATUS_BUSSTATE_Pos;
constexpr uint16_t SERCOM_I2CM_STATUS_BUSSTATE_IDLE = 1u << SERCOM_I2CM_STATUS_BUSSTATE_Pos;
constexpr uint16_t SERCOM_I2CM_STATUS_BUSSTATE_OWNER = 2u << SERCOM_I2CM_STATUS_BUSSTATE_Pos;
constexpr uint16_t SERCOM_I2CM_STATUS_BUSSTATE_BUSY = 3u << SERCOM_I2CM_STATUS_BUSSTATE_Pos;
constexpr uint16_t SERCOM_I2CM_STATUS_LOWTOUT = 1u << 6;
constexpr uint16_t SERCOM_I2CM_STATUS_CLKHOLD = 1u << 7;
constexpr uint32_t SERCOM_I2CM_SYNCBUSY_SYSOP = 1u << 2;

// BAUD for a standard-mode SCL of f_scl with BAUDLOW = 0 and rise time
// neglected: f_gclk / (10 + 2 * BAUD).
constexpr uint32_t sercom_i2cm_baud(uint32_t f_gclk_hz, uint32_t f_scl_hz) {
  // The division truncates, so SCL is never slower than asked: 90 kHz from 8 MHz gives 44 - 5 =
  // 39, or about 90.9 kHz. The quotient must be at least 5, or the unsigned subtraction wraps, and
  // the result must fit the 8-bit BAUD field.
  return f_gclk_hz / (2 * f_scl_hz) - 5;
}

static_assert(offsetof(SercomUsart, BAUD) == 0x0C && offsetof(SercomUsart, INTFLAG) == 0x18 &&
              offsetof(SercomUsart, STATUS) == 0x1A && offsetof(SercomUsart, DATA) == 0x28 &&
              offsetof(SercomUsart, DBGCTRL) == 0x30, "SERCOM USART layout");
static_assert(offsetof(SercomI2cm, BAUD) == 0x0C && offsetof(SercomI2cm, INTFLAG) == 0x18 &&
              offsetof(SercomI2cm, SYNCBUSY) == 0x1C && offsetof(SercomI2cm, ADDR) == 0x24 &&
              offsetof(SercomI2cm, DATA) == 0x28, "SERCOM I2C master layout");
// 40265318400 / 8000000 is 5033.16, rounded to 5033, and 65536 - 5033 = 60503.
static_assert(sercom_usart_baud(8000000, 38400) == 60503, "38400 Bd from 8 MHz");
// 8000000 / 200000 = 40, less 5 is 35; back through the formula, 8000000 / (10 + 70) is exactly
// 100 kHz.
static_assert(sercom_i2cm_baud(8000000, 100000) == 35, "100 kHz from 8 MHz");

// Bus clock of SERCOM0..4: MCLK.APBCMASK bit n (SERCOM5 is on APBD).
constexpr uint32_t mclk_apbcmask_sercom(uint32_t n) { return 1u << n; }
