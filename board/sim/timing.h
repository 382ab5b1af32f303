// Every duration the virtual board models, in CPU cycles of 8 MHz, with the
// source of each figure. Nothing else in the virtual board holds a time.
#pragma once

#include <cstdint>

namespace board::sim {

using Cycles = std::uint64_t;

// The unit behind every figure here: 1 ms is 8000 cycles and 1 us is 8.
inline constexpr Cycles kCpuHz = 8'000'000;

// Each value is also the index of its row in kDurations, so a new duration needs its entry and its
// row at the same position. Count stays last, as it gives the number of rows and has no row
// itself.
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
  AccelPeriod3200,
  AccelTurnOn,
  Osc16mStartUp,
  I2cSclLowTimeout,
  Count
};

struct Duration {
  Timing which;
  const char* what;
  Cycles cycles;
  const char* source;
};

inline constexpr Duration kDurations[] = {
    {Timing::LoopPass, "call of loop() by the board's main", 12, "BL + PUSH/POP + B, Cortex-M0+ cycle table"},
    {Timing::RegisterAccess, "peripheral register read or write", 2, "LDR/STR 2 cycles, Cortex-M0+ cycle table"},
    {Timing::UartByte, "one byte from the PC on the line", 2083, "10 bits at the PC's 38400 baud = 260.4 us (8N1 frame)"},
    {Timing::InterruptEntry, "interrupt entry", 15, "Cortex-M0+ entry latency, zero wait states"},
    {Timing::InterruptExit, "interrupt exit", 12, "exit latency not found in the data sheet: assumed"},
    {Timing::FlashRowErase, "NVM row erase", 48000, "6 ms placeholder: SAM L21 figure not found, sibling parts"},
    {Timing::FlashPageWrite, "NVM page write", 20000, "2.5 ms placeholder: SAM L21 figure not found, sibling parts"},
    {Timing::WdtSync, "WDT register synchronisation", 15625, "assumed 2 WDT clocks of 1.024 kHz (SYNCBUSY)"},
    {Timing::TcSync, "TC register synchronisation", 40, "about 5 GCLK_TC clocks"},
    {Timing::AccelPeriod3200, "ADXL345 sample period at 3200 Hz (code 0xF); each lower code doubles it", 2500,
     "ADXL345 data sheet, BW_RATE output data rate table: 3200 Hz = 312.5 us"},
    {Timing::AccelTurnOn, "ADXL345 turn-on beyond one sample period, after Measure is set", 8800,
     "1.1 ms of tau + 1.1 ms: ADXL312 data sheet (sibling part), not confirmed for the ADXL345"},
    {Timing::Osc16mStartUp, "OSC16M start-up at 8 MHz", 21, "2.6 us maximum, SAM L21 data sheet 46.12.6"},
    {Timing::I2cSclLowTimeout, "SERCOM I2C SCL-low time-out", 240000,
     "30 ms, the middle of the data sheet's 25-35 ms (SAM D21 SERCOM, same IP)"},
};

// The array takes its size from its rows, so a forgotten row would otherwise compile and let
// cycles() read past the end.
static_assert(sizeof(kDurations) / sizeof(kDurations[0]) == static_cast<unsigned>(Timing::Count),
              "one row for every modelled duration");

// A plain index with no search: TcSync is entry 8, and row 8 gives 40. Count must not be passed,
// as it lies one past the last row.
constexpr Cycles cycles(Timing t) {
  return kDurations[static_cast<unsigned>(t)].cycles;
}

// The size check above cannot see two rows swapped, which would quietly give each the other's
// duration. This compares each row's own tag with its position.
constexpr bool table_in_order() {
  for (unsigned i = 0; i < static_cast<unsigned>(Timing::Count); ++i)
    if (static_cast<unsigned>(kDurations[i].which) != i) return false;
  return true;
}
static_assert(table_in_order(), "rows in the order of Timing");

// Adding 0.5 before the cut rounds to the nearest cycle: 2.6 us is 20.8 cycles and gives 21, where
// a plain cast would give 20. The result is unsigned, so s must not be negative.
constexpr Cycles from_seconds(double s) { return static_cast<Cycles>(s * static_cast<double>(kCpuHz) + 0.5); }
// The division is done in double, so parts of a second survive: 2500 cycles give 0.0003125 s.
constexpr double to_seconds(Cycles c) { return static_cast<double>(c) / static_cast<double>(kCpuHz); }

}  // namespace board::sim
