// WDT in normal mode, clocked by the 1.024 kHz oscillator: period codes
// 2^(n+3) clocks, the 0xA5 clear key with SYNCBUSY.CLEAR, ALWAYSON, the
// early-warning interrupt, and a time-out that resets the device.
//
// Without its bus clock (MCLK APBAMASK.WDT) it does nothing: writes are
// ignored, reads give 0, and the period stands still until the clock is
// back [U: the facts say neither what such a read gives nor whether the
// counter, on its own 1.024 kHz clock, counts on; the model takes the
// stricter answer of a peripheral that is off, which a firmware that
// leaves the bit clear sees as a watchdog never enabled].
#pragma once

#include <chip/saml21e17b.h>

#include <cstdint>
#include <span>

#include "board/sim/peripherals/mclk_model.h"
#include "board/sim/peripherals/peripheral.h"
#include "board/sim/peripherals/register_table.h"
#include "board/sim/peripherals/sam_patterns.h"

namespace board::sim {

class VirtualBoard;

class Watchdog final : public RegisterDevice, public TimedDevice {
 public:
  Watchdog(VirtualBoard& board, const MclkModel& mclk, unsigned irq) : board_(board), mclk_(mclk), irq_(irq) {}

  void reset();
  // 7812.5 CPU cycles a WDT clock: counted in pairs of clocks.
  static Cycles clocks_to_cycles(std::uint64_t clocks) { return clocks * cycles(Timing::WdtTwoClocks) / 2; }
  static std::uint64_t period_clocks(unsigned code) { return std::uint64_t{1} << (code + 3); }

  std::uint32_t read(std::uint32_t offset, unsigned size) override;
  void write(std::uint32_t offset, unsigned size, std::uint32_t value) override;
  Cycles next_event() const override;
  void on_event(Cycles now) override;
  static std::span<const RegisterRow> rows();

  bool enabled() const { return (ctrla_ & kEnable) != 0; }
  Cycles timeout_at() const {
    return enabled() && !stopped() ? period_start_ + clocks_to_cycles(period_clocks(per())) : kNever;
  }
  // MCLK's masks changed: the period stops or goes on.
  void bus_clock_changed();
  std::uint64_t clears() const { return clears_; }
  // When the period was last restarted by a clear; kept across resets, for
  // whoever checks when a time-out came.
  Cycles last_clear_at() const { return last_clear_at_; }

 private:
  void update_request();
  bool clocked() const { return mclk_.apba_on(MCLK_APBAMASK_WDT); }
  bool stopped() const { return stopped_at_ != kNever; }
  static constexpr std::uint8_t kEnable = WDT_CTRLA_ENABLE;
  static constexpr std::uint8_t kWen = WDT_CTRLA_WEN;
  static constexpr std::uint8_t kAlwaysOn = WDT_CTRLA_ALWAYSON;

  unsigned per() const { return config_ & 0xF; }
  unsigned ewoffset() const { return ewctrl_ & 0xF; }
  Cycles early_warning_at() const;
  void restart_period(Cycles now);

  VirtualBoard& board_;
  const MclkModel& mclk_;
  unsigned irq_;
  std::uint8_t ctrla_ = 0;
  std::uint8_t config_ = 0xBB;  // PER and WINDOW 16K clocks at reset
  std::uint8_t ewctrl_ = 0x0B;
  InterruptFlags irq_flags_{WDT_INTFLAG_EW};
  SyncBusy sync_;
  Cycles period_start_ = 0;
  Cycles stopped_at_ = kNever;  // when the bus clock went off
  bool warned_ = false;
  std::uint64_t clears_ = 0;
  Cycles last_clear_at_ = 0;
};

}  // namespace board::sim
