// PORT, group 0 (the PA pins of the SAML21E): direction, output, input, the
// pin configuration and the peripheral multiplexer of each pad.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "chip/reg.h"

constexpr uint32_t PORT_BASE = 0x40002800u;

struct PortGroup {
  Reg<uint32_t> DIR;       // 0x00 1: output
  Reg<uint32_t> DIRCLR;    // 0x04
  Reg<uint32_t> DIRSET;    // 0x08
  Reg<uint32_t> DIRTGL;    // 0x0C
  Reg<uint32_t> OUT;       // 0x10 level driven, or the pull's direction on an input
  Reg<uint32_t> OUTCLR;    // 0x14
  Reg<uint32_t> OUTSET;    // 0x18
  Reg<uint32_t> OUTTGL;    // 0x1C
  Reg<uint32_t> IN;        // 0x20 pad levels of the pins with INEN
  Reg<uint32_t> CTRL;      // 0x24
  Reg<uint32_t> WRCONFIG;  // 0x28
  Reg<uint32_t> EVCTRL;    // 0x2C
  Reg<uint8_t> PMUX[16];   // 0x30 even pin 3:0, odd pin 7:4
  Reg<uint8_t> PINCFG[32]; // 0x40
};

constexpr uint8_t PORT_PINCFG_PMUXEN = 1u << 0;  // the pad belongs to its peripheral function
constexpr uint8_t PORT_PINCFG_INEN = 1u << 1;
constexpr uint8_t PORT_PINCFG_PULLEN = 1u << 2;
constexpr uint8_t PORT_PINCFG_DRVSTR = 1u << 6;
constexpr uint8_t PORT_PMUX_PMUXE_Msk = 0x0Fu;
constexpr uint8_t PORT_PMUX_PMUXO_Pos = 4;
constexpr uint8_t PORT_PMUX_PMUXO_Msk = 0xF0u;

// Peripheral functions of the multiplexer.
constexpr uint8_t PORT_FUNCTION_C = 2;  // SERCOM
constexpr uint8_t PORT_FUNCTION_D = 3;  // SERCOM-ALT

#define PORT KORVALT_PERIPHERAL(PortGroup, PORT_BASE)

static_assert(offsetof(PortGroup, IN) == 0x20 && offsetof(PortGroup, PMUX) == 0x30 &&
              offsetof(PortGroup, PINCFG) == 0x40, "PORT layout");
