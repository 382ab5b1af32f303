// Register map of the SAML21E17B, as far as this firmware programs the chip
// itself: TC0, GCLK, MCLK, NVMCTRL, WDT and the NVIC. Written from the SAM L21
// data sheet; offsets are checked below against the data sheet's tables.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "chip/reg.h"

// ---- Base addresses -------------------------------------------------------
constexpr uint32_t FLASH_BASE = 0x00000000u;
constexpr uint32_t FLASH_SIZE = 128u * 1024u;  // 2048 pages of 64 bytes
// The read-while-write EEPROM section: an array of its own beside the main
// array, so that erasing or programming it leaves the main array readable.
constexpr uint32_t RWWEE_BASE = 0x00400000u;
constexpr uint32_t RWWEE_SIZE = 4u * 1024u;  // 64 pages of 64 bytes
constexpr uint32_t MCLK_BASE = 0x40000400u;
constexpr uint32_t GCLK_BASE = 0x40001800u;
constexpr uint32_t WDT_BASE = 0x40001C00u;
constexpr uint32_t NVMCTRL_BASE = 0x41004000u;
constexpr uint32_t TC0_BASE = 0x42002000u;
constexpr uint32_t NVIC_BASE = 0xE000E100u;

// ---- Interrupt lines ------------------------------------------------------
constexpr uint32_t WDT_IRQn = 1;
constexpr uint32_t TC0_IRQn = 17;

// ---- TC in 16-bit counter mode -------------------------------------------
struct TcCount16 {
  Reg<uint32_t> CTRLA;     // 0x00
  Reg<uint8_t> CTRLBCLR;   // 0x04
  Reg<uint8_t> CTRLBSET;   // 0x05
  Reg<uint16_t> EVCTRL;    // 0x06
  Reg<uint8_t> INTENCLR;   // 0x08
  Reg<uint8_t> INTENSET;   // 0x09
  Reg<uint8_t> INTFLAG;    // 0x0A
  Reg<uint8_t> STATUS;     // 0x0B
  Reg<uint8_t> WAVE;       // 0x0C
  Reg<uint8_t> DRVCTRL;    // 0x0D
  uint8_t reserved_0e;     // 0x0E
  Reg<uint8_t> DBGCTRL;    // 0x0F
  Reg<uint32_t> SYNCBUSY;  // 0x10
  Reg<uint16_t> COUNT;     // 0x14
  uint8_t reserved_16[6];  // 0x16
  Reg<uint16_t> CC0;       // 0x1C
  Reg<uint16_t> CC1;       // 0x1E
  uint8_t reserved_20[16]; // 0x20
  Reg<uint16_t> CCBUF0;    // 0x30
  Reg<uint16_t> CCBUF1;    // 0x32
};

constexpr uint32_t TC_CTRLA_SWRST = 1u << 0;
constexpr uint32_t TC_CTRLA_ENABLE = 1u << 1;
constexpr uint32_t TC_CTRLA_MODE_Pos = 2;
constexpr uint32_t TC_CTRLA_MODE_Msk = 3u << TC_CTRLA_MODE_Pos;
constexpr uint32_t TC_CTRLA_MODE_COUNT16 = 0u << TC_CTRLA_MODE_Pos;
constexpr uint32_t TC_CTRLA_PRESCALER_Pos = 8;
constexpr uint32_t TC_CTRLA_PRESCALER_Msk = 7u << TC_CTRLA_PRESCALER_Pos;
constexpr uint32_t TC_CTRLA_PRESCALER_DIV1 = 0u << TC_CTRLA_PRESCALER_Pos;
constexpr uint32_t TC_CTRLA_PRESCALER_DIV2 = 1u << TC_CTRLA_PRESCALER_Pos;
constexpr uint32_t TC_CTRLA_PRESCALER_DIV4 = 2u << TC_CTRLA_PRESCALER_Pos;
constexpr uint32_t TC_CTRLA_PRESCALER_DIV8 = 3u << TC_CTRLA_PRESCALER_Pos;
constexpr uint32_t TC_CTRLA_PRESCALER_DIV16 = 4u << TC_CTRLA_PRESCALER_Pos;
constexpr uint32_t TC_CTRLA_PRESCALER_DIV64 = 5u << TC_CTRLA_PRESCALER_Pos;
constexpr uint32_t TC_CTRLA_PRESCALER_DIV256 = 6u << TC_CTRLA_PRESCALER_Pos;
constexpr uint32_t TC_CTRLA_PRESCALER_DIV1024 = 7u << TC_CTRLA_PRESCALER_Pos;

constexpr uint8_t TC_INTFLAG_OVF = 1u << 0;
constexpr uint8_t TC_INTFLAG_ERR = 1u << 1;
constexpr uint8_t TC_INTFLAG_MC0 = 1u << 4;
constexpr uint8_t TC_INTFLAG_MC1 = 1u << 5;
constexpr uint8_t TC_INTENSET_MC0 = TC_INTFLAG_MC0;

constexpr uint8_t TC_WAVE_WAVEGEN_Msk = 3u;
constexpr uint8_t TC_WAVE_WAVEGEN_NFRQ = 0u;
constexpr uint8_t TC_WAVE_WAVEGEN_MFRQ = 1u;

constexpr uint32_t TC_SYNCBUSY_SWRST = 1u << 0;
constexpr uint32_t TC_SYNCBUSY_ENABLE = 1u << 1;
constexpr uint32_t TC_SYNCBUSY_CC0 = 1u << 6;

// ---- GCLK -----------------------------------------------------------------
struct Gclk {
  Reg<uint8_t> CTRLA;         // 0x00
  uint8_t reserved_01[3];     // 0x01
  Reg<uint32_t> SYNCBUSY;     // 0x04
  uint8_t reserved_08[24];    // 0x08
  Reg<uint32_t> GENCTRL[9];   // 0x20
  uint8_t reserved_44[60];    // 0x44
  Reg<uint32_t> PCHCTRL[36];  // 0x80
};

constexpr uint32_t GCLK_PCHCTRL_GEN_Msk = 0xFu;
constexpr uint32_t GCLK_PCHCTRL_GEN_GCLK0 = 0u;
constexpr uint32_t GCLK_PCHCTRL_CHEN = 1u << 6;
constexpr uint32_t GCLK_PCHCTRL_WRTLOCK = 1u << 7;
// Peripheral channel shared by TC0 and TC1.
constexpr uint32_t GCLK_PCH_TC0_TC1 = 27;

constexpr uint32_t GCLK_GENCTRL_SRC_Pos = 0;
constexpr uint32_t GCLK_GENCTRL_SRC_Msk = 0xFu << GCLK_GENCTRL_SRC_Pos;
constexpr uint32_t GCLK_GENCTRL_SRC_OSCULP32K = 3u << GCLK_GENCTRL_SRC_Pos;
constexpr uint32_t GCLK_GENCTRL_SRC_OSC16M = 6u << GCLK_GENCTRL_SRC_Pos;
constexpr uint32_t GCLK_GENCTRL_GENEN = 1u << 8;
constexpr uint32_t GCLK_GENCTRL_DIVSEL = 1u << 12;
constexpr uint32_t GCLK_GENCTRL_DIV_Pos = 16;
constexpr uint32_t GCLK_GENCTRL_DIV_Msk = 0xFFFFu << GCLK_GENCTRL_DIV_Pos;
constexpr uint32_t GCLK_SYNCBUSY_GENCTRL0 = 1u << 2;  // generator n: bit n + 2
constexpr uint32_t gclk_syncbusy_genctrl(uint32_t n) { return GCLK_SYNCBUSY_GENCTRL0 << n; }

// ---- MCLK (bus clock masks) -----------------------------------------------
struct Mclk {
  Reg<uint8_t> CTRLA;        // 0x00
  Reg<uint8_t> INTENCLR;     // 0x01
  Reg<uint8_t> INTENSET;     // 0x02
  Reg<uint8_t> INTFLAG;      // 0x03
  Reg<uint8_t> CPUDIV;       // 0x04
  Reg<uint8_t> LPDIV;        // 0x05, low-power domain divider
  Reg<uint8_t> BUPDIV;       // 0x06, backup domain divider
  uint8_t reserved_07[9];    // 0x07
  Reg<uint32_t> AHBMASK;     // 0x10
  Reg<uint32_t> APBAMASK;    // 0x14
  Reg<uint32_t> APBBMASK;    // 0x18
  Reg<uint32_t> APBCMASK;    // 0x1C
  Reg<uint32_t> APBDMASK;    // 0x20
  Reg<uint32_t> APBEMASK;    // 0x24
};

constexpr uint32_t MCLK_APBAMASK_WDT = 1u << 7;
constexpr uint32_t MCLK_APBBMASK_NVMCTRL = 1u << 2;
constexpr uint32_t MCLK_APBCMASK_TC0 = 1u << 8;  // bit 9 is TC1

// ---- WDT ------------------------------------------------------------------
struct Wdt {
  Reg<uint8_t> CTRLA;      // 0x00
  Reg<uint8_t> CONFIG;     // 0x01
  Reg<uint8_t> EWCTRL;     // 0x02
  uint8_t reserved_03;     // 0x03
  Reg<uint8_t> INTENCLR;   // 0x04
  Reg<uint8_t> INTENSET;   // 0x05
  Reg<uint8_t> INTFLAG;    // 0x06
  uint8_t reserved_07;     // 0x07
  Reg<uint32_t> SYNCBUSY;  // 0x08
  Reg<uint8_t> CLEAR;      // 0x0C
};

constexpr uint8_t WDT_CTRLA_ENABLE = 1u << 1;
constexpr uint8_t WDT_CTRLA_WEN = 1u << 2;
constexpr uint8_t WDT_CTRLA_ALWAYSON = 1u << 7;
constexpr uint8_t WDT_CONFIG_PER_Pos = 0;
constexpr uint8_t WDT_CONFIG_PER_Msk = 0xFu << WDT_CONFIG_PER_Pos;
constexpr uint8_t WDT_CONFIG_WINDOW_Pos = 4;
constexpr uint8_t WDT_CONFIG_WINDOW_Msk = 0xFu << WDT_CONFIG_WINDOW_Pos;
constexpr uint8_t WDT_EWCTRL_EWOFFSET_Pos = 0;
constexpr uint8_t WDT_EWCTRL_EWOFFSET_Msk = 0xFu << WDT_EWCTRL_EWOFFSET_Pos;
constexpr uint8_t WDT_INTFLAG_EW = 1u << 0;
constexpr uint8_t WDT_INTENSET_EW = WDT_INTFLAG_EW;
constexpr uint32_t WDT_SYNCBUSY_ENABLE = 1u << 1;
constexpr uint32_t WDT_SYNCBUSY_WEN = 1u << 2;
constexpr uint32_t WDT_SYNCBUSY_ALWAYSON = 1u << 3;
constexpr uint32_t WDT_SYNCBUSY_CLEAR = 1u << 4;
constexpr uint8_t WDT_CLEAR_KEY = 0xA5u;

// ---- NVMCTRL --------------------------------------------------------------
struct Nvmctrl {
  Reg<uint16_t> CTRLA;      // 0x00
  uint8_t reserved_02[2];   // 0x02
  Reg<uint32_t> CTRLB;      // 0x04
  Reg<uint32_t> PARAM;      // 0x08
  Reg<uint8_t> INTENCLR;    // 0x0C
  uint8_t reserved_0d[3];   // 0x0D
  Reg<uint8_t> INTENSET;    // 0x10
  uint8_t reserved_11[3];   // 0x11
  Reg<uint8_t> INTFLAG;     // 0x14
  uint8_t reserved_15[3];   // 0x15
  Reg<uint16_t> STATUS;     // 0x18
  uint8_t reserved_1a[2];   // 0x1A
  Reg<uint32_t> ADDR;       // 0x1C
  Reg<uint16_t> LOCK;       // 0x20
};

constexpr uint16_t NVMCTRL_CTRLA_CMD_Msk = 0x7Fu;
constexpr uint16_t NVMCTRL_CTRLA_CMD_ER = 0x02u;   // erase row
constexpr uint16_t NVMCTRL_CTRLA_CMD_WP = 0x04u;   // write page
constexpr uint16_t NVMCTRL_CTRLA_CMD_RWWEEER = 0x1Au;  // erase row of the RWWEE section
constexpr uint16_t NVMCTRL_CTRLA_CMD_RWWEEWP = 0x1Cu;  // write page of the RWWEE section
constexpr uint16_t NVMCTRL_CTRLA_CMD_PBC = 0x44u;  // page buffer clear
constexpr uint16_t NVMCTRL_CTRLA_CMDEX_KEY = 0xA5u << 8;
constexpr uint16_t NVMCTRL_CTRLA_CMDEX_Msk = 0xFFu << 8;
constexpr uint32_t NVMCTRL_CTRLB_MANW = 1u << 7;
constexpr uint32_t NVMCTRL_CTRLB_RWS_Pos = 1;
constexpr uint32_t NVMCTRL_CTRLB_RWS_Msk = 0xFu << NVMCTRL_CTRLB_RWS_Pos;
constexpr uint32_t NVMCTRL_PARAM_NVMP_Msk = 0xFFFFu;
constexpr uint32_t NVMCTRL_PARAM_PSZ_Pos = 16;
constexpr uint32_t NVMCTRL_PARAM_PSZ_Msk = 7u << NVMCTRL_PARAM_PSZ_Pos;
constexpr uint32_t NVMCTRL_PARAM_RWWEEP_Pos = 20;
constexpr uint32_t NVMCTRL_PARAM_RWWEEP_Msk = 0xFFFu << NVMCTRL_PARAM_RWWEEP_Pos;
constexpr uint8_t NVMCTRL_INTFLAG_READY = 1u << 0;
constexpr uint8_t NVMCTRL_INTFLAG_ERROR = 1u << 1;
constexpr uint16_t NVMCTRL_STATUS_PRM = 1u << 0;
constexpr uint16_t NVMCTRL_STATUS_LOAD = 1u << 1;
constexpr uint16_t NVMCTRL_STATUS_PROGE = 1u << 2;
constexpr uint16_t NVMCTRL_STATUS_LOCKE = 1u << 3;
constexpr uint16_t NVMCTRL_STATUS_NVME = 1u << 4;
constexpr uint32_t NVMCTRL_ADDR_Msk = 0x3FFFFFu;  // counts 16-bit units
constexpr uint32_t NVMCTRL_ROW_PAGES = 4;  // a row, the erase unit, is 4 pages

// ---- NVIC (ARMv6-M) -------------------------------------------------------
struct Nvic {
  Reg<uint32_t> ISER[1];         // 0xE000E100
  uint32_t reserved_104[31];
  Reg<uint32_t> ICER[1];         // 0xE000E180
  uint32_t reserved_184[31];
  Reg<uint32_t> ISPR[1];         // 0xE000E200
  uint32_t reserved_204[31];
  Reg<uint32_t> ICPR[1];         // 0xE000E280
  uint32_t reserved_284[95];
  Reg<uint32_t> IPR[8];          // 0xE000E400, four 8-bit priority fields each
};

// Only the top two bits of a priority field exist: four levels, 0 the most urgent.
constexpr uint32_t NVIC_PRIO_BITS = 2;
constexpr uint8_t nvic_priority_byte(uint8_t level) {
  return static_cast<uint8_t>(level << (8 - NVIC_PRIO_BITS));
}

#define TC0 KORVALT_PERIPHERAL(TcCount16, TC0_BASE)
#define GCLK KORVALT_PERIPHERAL(Gclk, GCLK_BASE)
#define MCLK KORVALT_PERIPHERAL(Mclk, MCLK_BASE)
#define WDT KORVALT_PERIPHERAL(Wdt, WDT_BASE)
#define NVMCTRL KORVALT_PERIPHERAL(Nvmctrl, NVMCTRL_BASE)
#define NVIC KORVALT_PERIPHERAL(Nvic, NVIC_BASE)

// The data sheet's offsets, checked at compile time in every build.
static_assert(offsetof(TcCount16, SYNCBUSY) == 0x10 && offsetof(TcCount16, CC0) == 0x1C &&
              offsetof(TcCount16, CCBUF0) == 0x30, "TC COUNT16 layout");
static_assert(offsetof(Gclk, PCHCTRL) == 0x80, "GCLK layout");
static_assert(offsetof(Mclk, LPDIV) == 0x05 && offsetof(Mclk, BUPDIV) == 0x06, "MCLK dividers");
static_assert(offsetof(Mclk, APBAMASK) == 0x14 && offsetof(Mclk, APBCMASK) == 0x1C, "MCLK layout");
static_assert(offsetof(Wdt, SYNCBUSY) == 0x08 && offsetof(Wdt, CLEAR) == 0x0C, "WDT layout");
static_assert(offsetof(Nvmctrl, PARAM) == 0x08 && offsetof(Nvmctrl, INTFLAG) == 0x14 &&
              offsetof(Nvmctrl, ADDR) == 0x1C && offsetof(Nvmctrl, LOCK) == 0x20, "NVMCTRL layout");
static_assert(offsetof(Nvic, ICER) == 0x80 && offsetof(Nvic, ICPR) == 0x180 &&
              offsetof(Nvic, IPR) == 0x300, "NVIC layout");

// Interrupt entries of the vector table that the firmware and the board
// layer provide.
extern "C" {
void TC0_Handler(void);
void WDT_Handler(void);
void SysTick_Handler(void);
void SERCOM3_Handler(void);
}

#include "chip/core_m0plus.h"
#include "chip/oscctrl.h"
#include "chip/port.h"
#include "chip/sercom.h"
