// The Cortex-M0+ core's own registers the board layer programs: SysTick and
// the system control block (vector table offset, system handler priorities).
// From the ARMv6-M core reference; every access is a 32-bit word.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "chip/reg.h"

constexpr uint32_t SYSTICK_BASE = 0xE000E010u;
constexpr uint32_t SCB_BASE = 0xE000ED00u;

struct SysTickRegs {
  Reg<uint32_t> CSR;    // 0x00 control and status
  Reg<uint32_t> RVR;    // 0x04 reload value
  Reg<uint32_t> CVR;    // 0x08 current value; any write clears it
  Reg<uint32_t> CALIB;  // 0x0C
};

constexpr uint32_t SYSTICK_CSR_ENABLE = 1u << 0;
constexpr uint32_t SYSTICK_CSR_TICKINT = 1u << 1;
constexpr uint32_t SYSTICK_CSR_CLKSOURCE = 1u << 2;  // 1: the processor clock
constexpr uint32_t SYSTICK_CSR_COUNTFLAG = 1u << 16;
constexpr uint32_t SYSTICK_RVR_RELOAD_Msk = 0x00FFFFFFu;

struct Scb {
  Reg<uint32_t> CPUID;  // 0x00
  Reg<uint32_t> ICSR;   // 0x04
  Reg<uint32_t> VTOR;   // 0x08
  Reg<uint32_t> AIRCR;  // 0x0C
  Reg<uint32_t> SCR;    // 0x10
  Reg<uint32_t> CCR;    // 0x14
  uint32_t reserved_18; // 0x18
  Reg<uint32_t> SHPR2;  // 0x1C SVCall
  Reg<uint32_t> SHPR3;  // 0x20 PendSV 23:16, SysTick 31:24
};

constexpr uint32_t SCB_SHPR3_SYSTICK_Pos = 24;
constexpr uint32_t SCB_SHPR3_SYSTICK_Msk = 0xFFu << SCB_SHPR3_SYSTICK_Pos;
constexpr uint32_t SCB_VTOR_TBLOFF_Msk = 0x3FFFFF80u;
// ICSR: writing 1 cancels a pending SysTick or PendSV request.
constexpr uint32_t SCB_ICSR_PENDSTCLR = 1u << 25;
constexpr uint32_t SCB_ICSR_PENDSVCLR = 1u << 27;

#define SYSTICK KORVALT_PERIPHERAL(SysTickRegs, SYSTICK_BASE)
#define SCB KORVALT_PERIPHERAL(Scb, SCB_BASE)

static_assert(offsetof(SysTickRegs, CALIB) == 0x0C, "SysTick layout");
static_assert(offsetof(Scb, VTOR) == 0x08 && offsetof(Scb, SHPR3) == 0x20, "SCB layout");
