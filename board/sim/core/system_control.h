// The Cortex-M0+'s own registers in the system control space
// (0xE000E000): SysTick (SYST_CSR, RVR, CVR, CALIB) and the system control
// block (CPUID, ICSR, VTOR, AIRCR, SCR, CCR, SHPR2, SHPR3). The NVIC in the
// same space is the virtual board's interrupt controller.
//
// SysTick counts the 8 MHz processor clock: the counter reloads from RVR on
// the clock after it reaches 0, so a period is RVR + 1 cycles; reaching 0
// sets COUNTFLAG and, with TICKINT, pends the SysTick exception.
#pragma once

#include <cstdint>

#include "board/sim/peripheral.h"

namespace board::sim {
class VirtualBoard;
}

namespace board::sim::core {

// Exception numbers of ARMv6-M.
inline constexpr unsigned kNmi = 2;
inline constexpr unsigned kHardFault = 3;
inline constexpr unsigned kSvCall = 11;
inline constexpr unsigned kPendSv = 14;
inline constexpr unsigned kSysTick = 15;
inline constexpr unsigned kFirstInterrupt = 16;

class SystemControl final : public RegisterDevice, public TimedDevice {
 public:
  static constexpr std::uint32_t kBase = 0xE000E000u;
  static constexpr std::uint32_t kSize = 0x1000u;

  explicit SystemControl(VirtualBoard& board) : board_(board) {}
  void reset();

  // Offsets from kBase; only SysTick's and the SCB's registers.
  static bool holds(std::uint32_t offset);
  std::uint32_t read(std::uint32_t offset, unsigned size) override;
  void write(std::uint32_t offset, unsigned size, std::uint32_t value) override;
  Cycles next_event() const override { return tick_ ? next_zero_ : kNever; }
  void on_event(Cycles now) override;

  // Pending system exceptions, one bit per exception number.
  std::uint32_t pending() const { return pending_; }
  void set_pending(unsigned exception) { pending_ |= 1u << exception; }
  void clear_pending(unsigned exception) { pending_ &= ~(1u << exception); }
  // Priority level 0..3 of SVCall, PendSV and SysTick (SHPR2, SHPR3).
  unsigned level(unsigned exception) const;
  std::uint32_t vector_table() const { return vtor_; }
  // The exception being handled now (ICSR.VECTACTIVE), 0 in thread mode.
  void set_active(unsigned exception) { active_ = exception; }
  // AIRCR.SYSRESETREQ was written with its key.
  bool reset_requested() const { return reset_requested_; }

 private:
  std::uint32_t counter(Cycles now) const;
  void start_counting(Cycles now, std::uint32_t from);

  VirtualBoard& board_;
  std::uint32_t csr_ = 0;
  std::uint32_t rvr_ = 0;
  std::uint32_t stopped_value_ = 0;  // CVR while the counter is off
  bool tick_ = false;                // counting: next_zero_ is meaningful
  Cycles next_zero_ = kNever;
  bool count_flag_ = false;
  std::uint32_t pending_ = 0;
  std::uint32_t vtor_ = 0;
  std::uint32_t shpr2_ = 0;
  std::uint32_t shpr3_ = 0;
  std::uint32_t scr_ = 0;
  unsigned active_ = 0;
  bool reset_requested_ = false;
};

}  // namespace board::sim::core
