// OSCCTRL: the 16 MHz RC oscillator (OSC16M), the source of generator 0 and
// so of the CPU clock. It leaves reset at 4 MHz.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "chip/reg.h"

constexpr uint32_t OSCCTRL_BASE = 0x40000C00u;

struct Oscctrl {
  Reg<uint32_t> INTENCLR;    // 0x00
  Reg<uint32_t> INTENSET;    // 0x04
  Reg<uint32_t> INTFLAG;     // 0x08
  Reg<uint32_t> STATUS;      // 0x0C
  Reg<uint16_t> XOSCCTRL;    // 0x10
  uint8_t reserved_12[2];    // 0x12
  Reg<uint8_t> OSC16MCTRL;   // 0x14
};

constexpr uint32_t OSCCTRL_STATUS_OSC16MRDY = 1u << 4;
constexpr uint8_t OSCCTRL_OSC16MCTRL_ENABLE = 1u << 1;
constexpr uint8_t OSCCTRL_OSC16MCTRL_FSEL_Pos = 2;
constexpr uint8_t OSCCTRL_OSC16MCTRL_FSEL_Msk = 3u << OSCCTRL_OSC16MCTRL_FSEL_Pos;
constexpr uint8_t OSCCTRL_OSC16MCTRL_FSEL_4MHZ = 0u << OSCCTRL_OSC16MCTRL_FSEL_Pos;
constexpr uint8_t OSCCTRL_OSC16MCTRL_FSEL_8MHZ = 1u << OSCCTRL_OSC16MCTRL_FSEL_Pos;
constexpr uint8_t OSCCTRL_OSC16MCTRL_FSEL_12MHZ = 2u << OSCCTRL_OSC16MCTRL_FSEL_Pos;
constexpr uint8_t OSCCTRL_OSC16MCTRL_FSEL_16MHZ = 3u << OSCCTRL_OSC16MCTRL_FSEL_Pos;
constexpr uint8_t OSCCTRL_OSC16MCTRL_ONDEMAND = 1u << 7;

#define OSCCTRL KORVALT_PERIPHERAL(Oscctrl, OSCCTRL_BASE)

static_assert(offsetof(Oscctrl, STATUS) == 0x0C && offsetof(Oscctrl, OSC16MCTRL) == 0x14, "OSCCTRL layout");
