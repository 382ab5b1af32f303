#include "board/sim/peripherals/systick_scb_model.h"

#include <chip/saml21e17b.h>

#include "board/sim/peripherals/chip.h"
#include "board/sim/host/virtual_board.h"

namespace board::sim {

namespace {
constexpr std::uint32_t kCsr = 0x00;
constexpr std::uint32_t kRvr = 0x04;
constexpr std::uint32_t kCvr = 0x08;
constexpr std::uint32_t kIcsr = 0x04;
constexpr std::uint32_t kVtor = 0x08;
constexpr std::uint32_t kShpr2 = 0x1C;
constexpr std::uint32_t kShpr3 = 0x20;
// Only the top two bits of a priority field exist.
constexpr std::uint32_t kShprBits = 0xC0C0C0C0u;
}  // namespace

void SysTickTimer::reset() {
  csr_ = 0;
  rvr_ = 0;
  countflag_ = false;
  countflag_read_ = ~std::uint64_t{0};
  next_wrap_ = kNever;
}

Cycles SysTickTimer::clock_cycles() const {
  const std::uint32_t cpu_hz = gclk_.generator_hz(0) / mclk_.cpu_divider();
  return cpu_hz != 0 ? (kCpuHz + cpu_hz / 2) / cpu_hz : kNever / (1u << 25);
}

void SysTickTimer::restart(Cycles now) {
  const bool on = (csr_ & SYSTICK_CSR_ENABLE) != 0;
  next_wrap_ = on ? now + period() : kNever;
  board_.reschedule();
}

void SysTickTimer::on_event(Cycles now) {
  next_wrap_ = now + period();
  if (board_.withheld(WithheldFlag::SysTick)) [[unlikely]]
    return;  // never counts: no COUNTFLAG, no interrupt
  countflag_ = true;
  if ((csr_ & SYSTICK_CSR_TICKINT) != 0) board_.interrupts().raise_systick();
}

std::uint32_t SysTickTimer::read(std::uint32_t offset, unsigned) {
  switch (offset) {
    case kCsr: {
      // Polled for COUNTFLAG (the start-up's 1 ms wait): it can only rise
      // at the next wrap, where the clock moves in one step.
      if (!countflag_ && next_wrap_ != kNever && !board_.withheld(WithheldFlag::SysTick))
        board_.wait_if_polled(next_wrap_, countflag_read_);
      const std::uint32_t v = csr_ | (countflag_ ? SYSTICK_CSR_COUNTFLAG : 0);
      countflag_ = false;  // cleared by the read
      return v;
    }
    case kRvr: return rvr_;
    case kCvr: {
      if (next_wrap_ == kNever) return 0;
      const Cycles left = next_wrap_ - board_.now();
      return static_cast<std::uint32_t>(left / clock_cycles()) & SYSTICK_RVR_RELOAD_Msk;
    }
    default: return 0;
  }
}

void SysTickTimer::write(std::uint32_t offset, unsigned, std::uint32_t value) {
  switch (offset) {
    case kCsr: {
      const bool was_on = (csr_ & SYSTICK_CSR_ENABLE) != 0;
      csr_ = value & (SYSTICK_CSR_ENABLE | SYSTICK_CSR_TICKINT | SYSTICK_CSR_CLKSOURCE);
      if (was_on != ((csr_ & SYSTICK_CSR_ENABLE) != 0)) restart(board_.now());
      return;
    }
    case kRvr: rvr_ = value & SYSTICK_RVR_RELOAD_Msk; return;
    case kCvr:
      // Any write clears the count and COUNTFLAG: the next wrap is a full period away.
      countflag_ = false;
      if ((csr_ & SYSTICK_CSR_ENABLE) != 0) restart(board_.now());
      return;
    default: return;
  }
}

void SystemControl::reset() {
  vtor_ = 0;
  shpr2_ = 0;
  shpr3_ = 0;
  board_.interrupts().set_systick_level(0);
}

std::uint32_t SystemControl::read(std::uint32_t offset, unsigned) {
  switch (offset) {
    case kVtor: return vtor_;
    case kShpr2: return shpr2_;
    case kShpr3: return shpr3_;
    default: return 0;
  }
}

void SystemControl::write(std::uint32_t offset, unsigned, std::uint32_t value) {
  switch (offset) {
    case kIcsr:
      // PENDSTCLR cancels a pending SysTick; PendSV is not modelled.
      if ((value & SCB_ICSR_PENDSTCLR) != 0) board_.interrupts().systick_taken();
      return;
    case kVtor: vtor_ = value & SCB_VTOR_TBLOFF_Msk; return;
    case kShpr2: shpr2_ = value & kShprBits; return;
    case kShpr3:
      shpr3_ = value & kShprBits;
      board_.interrupts().set_systick_level(shpr3_ >> 30);
      return;
    default: return;
  }
}

}  // namespace board::sim
