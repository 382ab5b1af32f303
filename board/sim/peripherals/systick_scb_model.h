// The Cortex-M0+ core's own peripherals the board layer programs: SysTick
// (24-bit down counter of CPU clocks, the exception at each wrap, COUNTFLAG)
// and the system control block (VTOR, the system handler priorities, of
// which SHPR3 sets SysTick's level).
#pragma once

#include <cstdint>

#include <span>

#include "board/sim/peripherals/peripheral.h"
#include "board/sim/peripherals/register_table.h"

namespace board::sim {

class VirtualBoard;
class GclkModel;
class MclkModel;

class SysTickTimer final : public RegisterDevice, public TimedDevice {
 public:
  SysTickTimer(VirtualBoard& board, const GclkModel& gclk, const MclkModel& mclk) : board_(board), gclk_(gclk), mclk_(mclk) {}
  void reset();

  std::uint32_t read(std::uint32_t offset, unsigned size) override;
  void write(std::uint32_t offset, unsigned size, std::uint32_t value) override;
  Cycles next_event() const override { return next_wrap_; }
  void on_event(Cycles now) override;
  static std::span<const RegisterRow> rows();

 private:
  // Virtual cycles (of 8 MHz) a CPU clock lasts now; asked at every wrap,
  // worked out again only when a clock's epoch moves.
  Cycles clock_cycles() const;
  Cycles period() const { return Cycles{(rvr_ & 0xFFFFFFu) + 1} * clock_cycles(); }
  void restart(Cycles now);
  std::uint32_t count_now() const;

  VirtualBoard& board_;
  const GclkModel& gclk_;
  const MclkModel& mclk_;
  std::uint32_t csr_ = 0;
  std::uint32_t rvr_ = 0;
  std::uint32_t cvr_ = 0;  // the count while the counter stands
  bool countflag_ = false;
  std::uint64_t countflag_read_ = ~std::uint64_t{0};  // the last read that found it clear
  Cycles next_wrap_ = kNever;
  // What clock_cycles() made of the clocks, and the sum of their epochs
  // then (both only grow, so the sum moves whenever either does; ~0: never).
  mutable std::uint64_t clocks_seen_ = ~0ull;
  mutable Cycles clock_cycles_ = 0;
};

class SystemControl final : public RegisterDevice {
 public:
  explicit SystemControl(VirtualBoard& board) : board_(board) {}
  void reset();
  std::uint32_t vtor() const { return vtor_; }
  unsigned svc_level() const { return shpr2_ >> 30; }  // SHPR2's top two bits

  std::uint32_t read(std::uint32_t offset, unsigned size) override;
  void write(std::uint32_t offset, unsigned size, std::uint32_t value) override;
  static std::span<const RegisterRow> rows();

 private:
  VirtualBoard& board_;
  std::uint32_t vtor_ = 0;
  std::uint32_t shpr2_ = 0;
  std::uint32_t shpr3_ = 0;
};

}  // namespace board::sim
