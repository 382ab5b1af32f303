// WDT in normal mode, clocked by the 1.024 kHz oscillator: period codes
// 2^(n+3) clocks, the 0xA5 clear key with SYNCBUSY.CLEAR, ALWAYSON, the
// early-warning interrupt, and a time-out that resets the device.
#pragma once

#include <cstdint>

#include "board/sim/peripherals/peripheral.h"

namespace board::sim {

class VirtualBoard;

class Watchdog final : public RegisterDevice, public TimedDevice {
 public:
  // 8 MHz / 1.024 kHz = 7812.5 CPU cycles a WDT clock; kept in half cycles.
  static constexpr Cycles kHalfCyclesPerClock = 15625;
  static constexpr unsigned kIrq = 1;

  explicit Watchdog(VirtualBoard& board) : board_(board) {}

  void reset();
  static Cycles clocks_to_cycles(std::uint64_t clocks) { return clocks * kHalfCyclesPerClock / 2; }
  static std::uint64_t period_clocks(unsigned code) { return std::uint64_t{1} << (code + 3); }

  std::uint32_t read(std::uint32_t offset, unsigned size) override;
  void write(std::uint32_t offset, unsigned size, std::uint32_t value) override;
  Cycles next_event() const override;
  void on_event(Cycles now) override;

  bool enabled() const { return (ctrla_ & kEnable) != 0; }
  Cycles timeout_at() const { return enabled() ? period_start_ + clocks_to_cycles(period_clocks(per())) : kNever; }
  std::uint64_t clears() const { return clears_; }
  // When the period was last restarted by a clear; kept across resets, for
  // whoever checks when a time-out came.
  Cycles last_clear_at() const { return last_clear_at_; }

 private:
  void update_request();
  static constexpr std::uint8_t kEnable = 1u << 1;
  static constexpr std::uint8_t kWen = 1u << 2;
  static constexpr std::uint8_t kAlwaysOn = 1u << 7;

  unsigned per() const { return config_ & 0xF; }
  unsigned ewoffset() const { return ewctrl_ & 0xF; }
  Cycles early_warning_at() const;
  void restart_period(Cycles now);

  VirtualBoard& board_;
  std::uint8_t ctrla_ = 0;
  std::uint8_t config_ = 0xBB;  // PER and WINDOW 16K clocks at reset
  std::uint8_t ewctrl_ = 0x0B;
  std::uint8_t intenset_ = 0;
  std::uint8_t intflag_ = 0;
  Cycles sync_until_ = 0;
  std::uint32_t sync_bits_ = 0;
  std::uint64_t sync_busy_read_ = ~std::uint64_t{0};  // the board's access count at the last busy SYNCBUSY read
  Cycles period_start_ = 0;
  bool warned_ = false;
  std::uint64_t clears_ = 0;
  Cycles last_clear_at_ = 0;
};

}  // namespace board::sim
