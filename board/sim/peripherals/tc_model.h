// TC0 in 16-bit counter mode: software reset, enable, SYNCBUSY, prescaler,
// the wave generation modes NFRQ and MFRQ, CC0, INTFLAG (write one to clear),
// INTENSET/INTENCLR and the interrupt line. The counter runs only while
// ENABLE is set and its GCLK channel is on.
#pragma once

#include <chip/saml21e17b.h>

#include <cstdint>

#include "board/sim/peripherals/gclk_model.h"
#include "board/sim/peripherals/peripheral.h"
#include "board/sim/peripherals/register_table.h"
#include "board/sim/peripherals/sam_patterns.h"

namespace board::sim {

class VirtualBoard;

class TcCounter final : public RegisterDevice, public TimedDevice {
 public:
  TcCounter(VirtualBoard& board, const GclkModel& gclk, unsigned channel, unsigned irq)
      : board_(board), gclk_(gclk), channel_(channel), irq_(irq) {}

  void reset();
  // The GCLK channel or the bus clock changed: start or stop counting.
  void clock_changed() { update_running(); }

  std::uint32_t read(std::uint32_t offset, unsigned size) override;
  void write(std::uint32_t offset, unsigned size, std::uint32_t value) override;
  Cycles next_event() const override { return next_match_; }
  void on_event(Cycles now) override;

  bool running() const { return running_; }
  std::uint64_t matches() const { return matches_; }  // compare matches since reset
  // Compare matches that found MC0 still set: ticks the handler never saw.
  std::uint64_t lost_ticks() const { return lost_ticks_; }
  // The longest time from a compare match to the write that cleared its
  // MC0 (the tick's handler does it first): how long the tick was held back.
  Cycles longest_wait() const { return longest_wait_; }
  void forget_longest_wait() { longest_wait_ = 0; }
  Cycles period_cycles() const;

  static std::span<const RegisterRow> rows();

 private:
  void update_running();
  void update_request();
  std::uint16_t count_now() const;
  std::uint32_t top() const;
  Cycles divisor() const;

  VirtualBoard& board_;
  const GclkModel& gclk_;
  unsigned channel_;
  unsigned irq_;

  std::uint32_t ctrla_ = 0;
  InterruptFlags irq_flags_{TC_INTFLAG_OVF | TC_INTFLAG_ERR | TC_INTFLAG_MC0 | TC_INTFLAG_MC1};
  std::uint8_t wave_ = 0;
  std::uint16_t cc0_ = 0;
  SyncBusy sync_;

  bool running_ = false;
  Cycles period_start_ = 0;  // when the counter was last at 0
  Cycles next_match_ = kNever;
  std::uint64_t matches_ = 0;
  std::uint64_t lost_ticks_ = 0;
  Cycles flag_set_at_ = 0;
  Cycles longest_wait_ = 0;
};

}  // namespace board::sim
