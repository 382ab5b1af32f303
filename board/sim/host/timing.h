// Every duration the virtual board models, in CPU cycles of 8 MHz, with the
// source of each figure. Nothing else in the virtual board holds a time.
// What the core itself spends comes from the Cortex-M0+ table
// (board/cortex_m0plus_cycles.tsv) that the cycle benchmark reads too.
#pragma once

#include <cstdint>

#include "cortex_m0plus_cycles.h"

namespace board::sim {

using Cycles = std::uint64_t;

// The core's own figures (generated from board/cortex_m0plus_cycles.tsv).
namespace core = ::cortex_m0plus;

inline constexpr Cycles kCpuHz = 8'000'000;

enum class Timing : unsigned {
  LoopPass,
  RegisterAccess,
  UartByte,
  InterruptEntry,
  InterruptExit,
  FlashRowErase,
  FlashPageWrite,
  WdtSync,
  TcSync,
  SercomSync,
  AccelPeriod3200,
  AccelTurnOn,
  Osc16mStartUp,
  Osc16mStop,
  I2cSclLowTimeout,
  WdtTwoClocks,
  Primask,
  MillisCode,
  PinModeCode,
  PinWriteCode,
  PinReadCode,
  SerialCallCode,
  WireCallCode,
  WireBufferCode,
  Count
};

struct Duration {
  Timing which;
  const char* what;
  Cycles cycles;
  const char* source;
};

inline constexpr Duration kDurations[] = {
    {Timing::LoopPass, "call of loop() by the board's main",
     core::branch_link.cycles + core::load_store_multiple.with(2) + core::pop_pc.with(2) + core::branch.cycles,
     "BL, PUSH {r4, lr}, POP {r4, pc}, B: Cortex-M0+ table"},
    {Timing::RegisterAccess, "peripheral register read or write", core::load_store.cycles,
     "LDR/STR, Cortex-M0+ table; the APB bridge's own wait not modelled"},
    {Timing::UartByte, "one byte from the PC on the line", 2083, "10 bits at the PC's 38400 baud = 260.4 us (8N1 frame)"},
    // The vector is read from flash and, after the return, the interrupted
    // code fetched again: each waits the flash wait state, as with a cold
    // cache (the main loop runs thousands of cycles between two ticks).
    {Timing::InterruptEntry, "interrupt entry", core::interrupt_entry.cycles + core::flash_wait_states.cycles,
     "Cortex-M0+ table: entry latency, plus the flash wait of the vector fetch"},
    {Timing::InterruptExit, "interrupt exit", core::interrupt_exit.cycles + core::flash_wait_states.cycles,
     "Cortex-M0+ table: exit (assumed as long as the entry), plus the flash wait of the refetch"},
    {Timing::FlashRowErase, "NVM row erase", 48000, "6 ms placeholder: SAM L21 figure not found, sibling parts"},
    {Timing::FlashPageWrite, "NVM page write", 20000, "2.5 ms placeholder: SAM L21 figure not found, sibling parts"},
    {Timing::WdtSync, "WDT register synchronisation", 15625, "assumed 2 WDT clocks of 1.024 kHz (SYNCBUSY)"},
    {Timing::TcSync, "TC register synchronisation", 40, "about 5 GCLK_TC clocks"},
    {Timing::SercomSync, "SERCOM SWRST or ENABLE synchronisation", 40,
     "about 5 GCLK_SERCOM_CORE clocks at 8 MHz, as TC's [U: no SAM L21 figure found]"},
    {Timing::AccelPeriod3200, "ADXL345 sample period at 3200 Hz (code 0xF); each lower code doubles it", 2500,
     "ADXL345 data sheet, BW_RATE output data rate table: 3200 Hz = 312.5 us"},
    {Timing::AccelTurnOn, "ADXL345 turn-on beyond one sample period, after Measure is set", 8800,
     "1.1 ms of tau + 1.1 ms: ADXL312 data sheet (sibling part), not confirmed for the ADXL345"},
    {Timing::Osc16mStartUp, "OSC16M start-up at 8 MHz", 21, "2.6 us maximum, SAM L21 data sheet 46.12.6"},
    {Timing::Osc16mStop, "OSC16M stop: OSC16MRDY falls after ENABLE is cleared", 21,
     "[U: no SAM L21 figure found; taken as long as the start-up, so that a wait for the fall is needed]"},
    {Timing::I2cSclLowTimeout, "SERCOM I2C SCL-low time-out", 240000,
     "30 ms, the middle of the data sheet's 25-35 ms (SAM D21 SERCOM, same IP)"},
    {Timing::WdtTwoClocks, "two clocks of the WDT's 1.024 kHz (a WDT clock is 7812.5 cycles)", 15625,
     "OSCULP32K / 32 = 1.024 kHz, hardware facts"},
    // The board layer's own code on the host runs natively; each row is what
    // it would cost on the Cortex-M0+ beyond its register accesses
    // (board::Code), estimated from its instructions.
    {Timing::Primask, "CPSID or CPSIE with the call around it", 2,
     "one cycle, Cortex-M0+ table, and the call's; interrupts() still runs masked"},
    {Timing::MillisCode, "millis()", 8, "estimate: call, load, return"},
    {Timing::PinModeCode, "pinMode()", 34, "estimate: call, table look-up, mask, return"},
    {Timing::PinWriteCode, "digitalWrite()", 22, "estimate: call, table look-up, mask, return"},
    {Timing::PinReadCode, "digitalRead()", 18, "estimate: call, table look-up, mask, return"},
    {Timing::SerialCallCode, "a Serial1 call", 20, "estimate: call, ring index arithmetic, return"},
    {Timing::WireCallCode, "a Wire transfer call", 30, "estimate: call, loop set-up, return"},
    {Timing::WireBufferCode, "Wire.available() or read()", 10, "estimate: call, compare, load"},
};

static_assert(sizeof(kDurations) / sizeof(kDurations[0]) == static_cast<unsigned>(Timing::Count),
              "one row for every modelled duration");

constexpr Cycles cycles(Timing t) {
  return kDurations[static_cast<unsigned>(t)].cycles;
}

constexpr bool table_in_order() {
  for (unsigned i = 0; i < static_cast<unsigned>(Timing::Count); ++i)
    if (static_cast<unsigned>(kDurations[i].which) != i) return false;
  return true;
}
static_assert(table_in_order(), "rows in the order of Timing");

constexpr Cycles from_seconds(double s) { return static_cast<Cycles>(s * static_cast<double>(kCpuHz) + 0.5); }
constexpr double to_seconds(Cycles c) { return static_cast<double>(c) / static_cast<double>(kCpuHz); }

}  // namespace board::sim
