#include "board/sim/peripherals/systick_scb_model.h"

#include <chip/saml21e17b.h>

#include <cstddef>

#include "board/sim/peripherals/chip.h"
#include "board/sim/host/virtual_board.h"

namespace board::sim {

namespace {
// Only the top two bits of a priority field exist.
constexpr std::uint32_t kShprBits = 0xC0C0C0C0u;
constexpr std::uint32_t kCsrBits = SYSTICK_CSR_ENABLE | SYSTICK_CSR_TICKINT | SYSTICK_CSR_CLKSOURCE | SYSTICK_CSR_COUNTFLAG;
// CVR's value at reset is not defined by ARMv6-M [U]: the model takes the
// longest count, so that a start-up that leaves CVR as it is waits for it.
constexpr std::uint32_t kCvrAtReset = SYSTICK_RVR_RELOAD_Msk;

constexpr RegisterRow kSysTickRows[] = {
    KORVALT_ROW(SysTickRegs, CSR, 0, kCsrBits),
    KORVALT_ROW(SysTickRegs, RVR, 0, SYSTICK_RVR_RELOAD_Msk),
    KORVALT_ROW(SysTickRegs, CVR, kCvrAtReset, SYSTICK_RVR_RELOAD_Msk),
    KORVALT_ROW(SysTickRegs, CALIB, 0, 0xC0FFFFFFu, Modelled::NotModelled),
};
static_assert(rows_sound(kSysTickRows, sizeof(SysTickRegs)));
constexpr BitMasks<sizeof(SysTickRegs)> kSysTickBits{kSysTickRows};

constexpr RegisterRow kScbRows[] = {
    KORVALT_ROW(Scb, CPUID, 0x410CC601u, 0xFFFFFFFFu, Modelled::NotModelled),
    KORVALT_ROW(Scb, ICSR, 0, 0x9E43F03Fu),
    KORVALT_ROW(Scb, VTOR, 0, SCB_VTOR_TBLOFF_Msk),
    KORVALT_ROW(Scb, AIRCR, 0xFA050000u, 0xFFFF8006u, Modelled::NotModelled),
    KORVALT_ROW(Scb, SCR, 0, 0x16, Modelled::NotModelled),
    KORVALT_ROW(Scb, CCR, 0x208, 0x208, Modelled::NotModelled),
    KORVALT_ROW(Scb, SHPR2, 0, 0xC0000000u),
    KORVALT_ROW(Scb, SHPR3, 0, 0xC0C00000u),
};
static_assert(rows_sound(kScbRows, sizeof(Scb)));
constexpr BitMasks<sizeof(Scb)> kScbBits{kScbRows};
}  // namespace

std::span<const RegisterRow> SysTickTimer::rows() { return kSysTickRows; }
std::span<const RegisterRow> SystemControl::rows() { return kScbRows; }

void SysTickTimer::reset() {
  csr_ = 0;
  rvr_ = 0;
  cvr_ = kCvrAtReset;
  countflag_ = false;
  countflag_read_ = ~std::uint64_t{0};
  next_wrap_ = kNever;
}

Cycles SysTickTimer::clock_cycles() const {
  if (gclk_.epoch() + mclk_.epoch() == clocks_seen_) [[likely]]
    return clock_cycles_;
  const std::uint32_t cpu_hz = gclk_.generator_hz(0) / mclk_.cpu_divider();
  if (cpu_hz == 0) return kNever / (1u << 25);
  // A clock that runs stays as it is until a setting changes (an epoch);
  // one still starting (no frequency yet) is asked again.
  clocks_seen_ = gclk_.epoch() + mclk_.epoch();
  clock_cycles_ = (kCpuHz + cpu_hz / 2) / cpu_hz;
  return clock_cycles_;
}

std::uint32_t SysTickTimer::count_now() const {
  if (next_wrap_ == kNever) return cvr_;
  return static_cast<std::uint32_t>((next_wrap_ - board_.now()) / clock_cycles()) & SYSTICK_RVR_RELOAD_Msk;
}

// Counting needs ENABLE and the processor clock (CLKSOURCE): the chip's
// reference clock for CLKSOURCE 0 is not in the facts [U], taken as none,
// so that the counter stands. From CVR = 0 the counter loads RVR at the
// next clock and wraps RVR + 1 clocks later; from another value it wraps
// when that count runs out.
void SysTickTimer::restart(Cycles now) {
  const bool counts = (csr_ & (SYSTICK_CSR_ENABLE | SYSTICK_CSR_CLKSOURCE)) == (SYSTICK_CSR_ENABLE | SYSTICK_CSR_CLKSOURCE);
  next_wrap_ = !counts ? kNever : cvr_ == 0 ? now + period() : now + Cycles{cvr_} * clock_cycles();
  board_.reschedule();
}

void SysTickTimer::on_event(Cycles now) {
  next_wrap_ = now + period();
  if (board_.withheld(WithheldFlag::SysTick)) [[unlikely]]
    return;  // never counts: no COUNTFLAG, no interrupt
  countflag_ = true;
  if ((csr_ & SYSTICK_CSR_TICKINT) != 0) board_.interrupts().raise_systick();
}

std::uint32_t SysTickTimer::read(std::uint32_t offset, unsigned size) {
  switch (offset) {
    case offsetof(SysTickRegs, CSR): {
      // Polled for COUNTFLAG (the start-up's 1 ms wait): it can only rise
      // at the next wrap, where the clock moves in one step.
      if (!countflag_ && next_wrap_ != kNever && !board_.withheld(WithheldFlag::SysTick))
        board_.wait_if_polled(next_wrap_, countflag_read_);
      const std::uint32_t v = csr_ | (countflag_ ? SYSTICK_CSR_COUNTFLAG : 0);
      countflag_ = false;  // cleared by the read
      return v;
    }
    case offsetof(SysTickRegs, RVR): return rvr_;
    case offsetof(SysTickRegs, CVR): return count_now();
    default: return board_.unmodelled_read("SysTick", kSysTickRows, offset, size);
  }
}

void SysTickTimer::write(std::uint32_t offset, unsigned size, std::uint32_t value) {
  value &= kSysTickBits.of(offset, size);
  switch (offset) {
    case offsetof(SysTickRegs, CSR): {
      const std::uint32_t before = csr_;
      cvr_ = count_now();
      csr_ = value & ~SYSTICK_CSR_COUNTFLAG;  // read-only
      if (((before ^ csr_) & (SYSTICK_CSR_ENABLE | SYSTICK_CSR_CLKSOURCE)) != 0) restart(board_.now());
      return;
    }
    case offsetof(SysTickRegs, RVR): rvr_ = value; return;
    case offsetof(SysTickRegs, CVR):
      // Any write clears the count and COUNTFLAG: the next wrap is a full period away.
      cvr_ = 0;
      countflag_ = false;
      restart(board_.now());
      return;
    default: return board_.unmodelled_write("SysTick", kSysTickRows, offset, size, value);
  }
}

void SystemControl::reset() {
  vtor_ = 0;
  shpr2_ = 0;
  shpr3_ = 0;
  board_.interrupts().set_systick_level(0);
}

std::uint32_t SystemControl::read(std::uint32_t offset, unsigned size) {
  switch (offset) {
    case offsetof(Scb, VTOR): return vtor_;
    case offsetof(Scb, SHPR2): return shpr2_;
    case offsetof(Scb, SHPR3): return shpr3_;
    default: return board_.unmodelled_read("SCB", kScbRows, offset, size);
  }
}

void SystemControl::write(std::uint32_t offset, unsigned size, std::uint32_t value) {
  value &= kScbBits.of(offset, size);
  switch (offset) {
    case offsetof(Scb, ICSR):
      // PENDSTCLR cancels a pending SysTick. PendSV never pends here (it
      // is not modelled), so PENDSVCLR has nothing to cancel, as on a chip
      // whose PendSV is idle; the other bits (the set bits, NMI) are not
      // modelled.
      if ((value & SCB_ICSR_PENDSTCLR) != 0) board_.interrupts().systick_taken();
      if ((value & ~(SCB_ICSR_PENDSTCLR | SCB_ICSR_PENDSVCLR)) != 0)
        board_.unmodelled_write("SCB", kScbRows, offset, size, value & ~(SCB_ICSR_PENDSTCLR | SCB_ICSR_PENDSVCLR));
      return;
    case offsetof(Scb, VTOR): vtor_ = value; return;
    case offsetof(Scb, SHPR2): shpr2_ = value; return;
    case offsetof(Scb, SHPR3):
      shpr3_ = value;
      board_.interrupts().set_systick_level(shpr3_ >> 30);
      return;
    default: return board_.unmodelled_write("SCB", kScbRows, offset, size, value);
  }
}

}  // namespace board::sim
