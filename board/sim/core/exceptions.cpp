// ARMv6-M exceptions on the core: priorities, entry with eight-word
// stacking, EXC_RETURN and tail-chaining, the vector checks.
#include "board/sim/core/core_state.h"

#include <algorithm>
#include <cstdio>

namespace board::sim::cpu {

std::string exception_name(unsigned n) {
  switch (n) {
    case kNmi: return "NMI";
    case kHardFault: return "HardFault";
    case kSvCall: return "SVCall";
    case kPendSv: return "PendSV";
    case kSysTick: return "SysTick";
    default: return n >= kFirstInterrupt ? "IRQ " + std::to_string(n - kFirstInterrupt) : "reserved";
  }
}
std::string CoreFault::line() const {
  char head[160];
  std::snprintf(head, sizeof head, "hard fault: %s (address 0x%08X) at pc 0x%08X", reason.c_str(), address,
                registers[15]);
  std::string s = head;
  if (!function.empty()) s += " (" + function + ")";
  static const char* const names[17] = {"r0", "r1", "r2",  "r3",  "r4", "r5", "r6", "r7",  "r8",
                                        "r9", "r10", "r11", "r12", "sp", "lr", "pc", "xpsr"};
  // The order puts lr, sp and xpsr first; pc is left out because the head already shows it.
  for (unsigned i : {14u, 13u, 16u, 0u, 1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u, 9u, 10u, 11u, 12u}) {
    char reg[24];
    std::snprintf(reg, sizeof reg, " %s=%08X", names[i], registers[i]);
    s += reg;
  }
  return s;
}

unsigned CortexM0Plus::State::level_of(unsigned n) const {
  if (n == kNmi || n == kHardFault) return 0;  // -2 and -1: above every level
  if (n >= kFirstInterrupt) return board.interrupts().level(n - kFirstInterrupt);
  if (n == kSysTick) return board.interrupts().systick_level();
  return scb.svc_level();
}

// A lower number is more urgent, so the two fixed negative values come before every configurable
// level.
int CortexM0Plus::State::priority_of(unsigned n) const {
  if (n == kNmi) return -2;
  if (n == kHardFault) return -1;
  return static_cast<int>(level_of(n));
}

int CortexM0Plus::State::execution_priority() const {
  int p = kThreadPriority;
  // The most urgent active exception counts, not the latest: with levels 1 and 3 active the result
  // is 1. With none active the thread priority stands, and PRIMASK is applied afterwards.
  for (const unsigned a : active) p = std::min(p, priority_of(a));
  std::uint32_t primask = 0;
  uc_reg_read(uc, UC_ARM_REG_PRIMASK, &primask);
  return exceptions::execution_priority(p, (primask & 1u) != 0);
}

// Returns 0 when nothing may start now, and callers take 0 as "none".
unsigned CortexM0Plus::State::preempting() const {
  if (!anything_pending()) return 0;
  return exceptions::preempting(system_pending(), board.interrupts().pending_enabled(), execution_priority(),
                                [this](unsigned n) { return priority_of(n); });
}

// Runs as the handler starts. Were svc_pending left set, the same SVCall could be chosen again
// when its handler returns.
void CortexM0Plus::State::acknowledge(unsigned n) {
  if (n >= kFirstInterrupt)
    board.interrupts().taken(n - kFirstInterrupt);
  else if (n == kSysTick)
    board.interrupts().systick_taken();
  else if (n == kSvCall)
    svc_pending = false;
}

void CortexM0Plus::State::charge_vector_fetch(std::uint32_t at) {
  Cycles c = cost::interrupt_entry.cycles;
  // With the cache off, a vector in flash pays the wait states every time; with it on, only a miss
  // does. A table in SRAM adds none.
  if (in_flash(at) && (!cache_on || cache.miss(at))) c += wait_states;
  charge(c);
}

bool CortexM0Plus::State::vector_ok(unsigned n) {
  // Each vector is one word, indexed by exception number: with the table at 0x2000, exception 15
  // has its vector at 0x203C.
  const std::uint32_t at = scb.vtor() + 4 * n;
  const std::uint32_t vector = read_word(at);
  if ((vector & 1u) != 0) return true;
  char reason[96];
  std::snprintf(reason, sizeof reason, "vector %u (%s) is 0x%08X, not Thumb code", n, exception_name(n).c_str(),
                vector);
  fault_reason = reason;
  fault_address = at;
  return false;
}

// Shared by a fresh entry and a tail-chain. lr is the EXC_RETURN value the handler will later
// branch to. The vector is checked before the exception is acknowledged, so a bad one leaves it
// pending and the registers as they were.
bool CortexM0Plus::State::start_handler(unsigned n, std::uint32_t lr) {
  if (!vector_ok(n)) return false;
  const std::uint32_t at = scb.vtor() + 4 * n;
  std::uint32_t pc = read_word(at);
  acknowledge(n);
  active.push_back(n);
  std::uint32_t ipsr = n;
  int ids[3] = {UC_ARM_REG_LR, UC_ARM_REG_PC, UC_ARM_REG_IPSR};
  void* const values[3] = {&lr, &pc, &ipsr};
  uc_reg_write_batch(uc, ids, values, 3);
  ++self.exceptions_taken_;
  charge_vector_fetch(at);
  return true;
}

bool CortexM0Plus::State::enter(unsigned n, std::uint32_t return_address) {
  // Checked before stacking, so a bad vector stops the run with the stack and SP untouched.
  if (!vector_ok(n)) return false;
  // The frame's registers but the return address, then SP and CONTROL.
  std::uint32_t r[10];
  int ids[10] = {UC_ARM_REG_R0, UC_ARM_REG_R1,   UC_ARM_REG_R2, UC_ARM_REG_R3,     UC_ARM_REG_R12,
                 UC_ARM_REG_LR, UC_ARM_REG_XPSR, UC_ARM_REG_SP, UC_ARM_REG_CONTROL};
  // The values skip r[6], which takes the return address below. That leaves r[0] to r[7] in the
  // order of the hardware frame, ready to be stored in one piece; r[8] and r[9] are working values
  // only.
  void* values[9] = {&r[0], &r[1], &r[2], &r[3], &r[4], &r[5], &r[7], &r[8], &r[9]};
  uc_reg_read_batch(uc, ids, values, 9);
  r[6] = return_address;
  const std::uint32_t sp = r[8];
  if (active.empty() && (r[9] & 2u)) {
    fault_reason = "exception from thread mode on the process stack, not modelled";
    fault_address = 0;
    return false;
  }
  // Eight words, the frame aligned on 8 bytes; xPSR bit 9 records a realignment.
  std::uint32_t frame = sp - 32;
  std::uint32_t xpsr = (r[7] & ~kFrameRealigned) | kThumbBit;
  // With SP at 0x20001004 the frame would start at 0x20000FE4, so it moves down to 0x20000FE0 and
  // bit 9 is set. leave() then adds 32 and 4 to get back to 0x20001004.
  if (frame & 4u) {
    frame -= 4;
    xpsr |= kFrameRealigned;
  }
  // sram_write indexes the SRAM array without a range check, so the whole frame has to be tested
  // here.
  if (!in_sram(frame, 32)) {
    fault_reason = "stack outside SRAM while entering " + exception_name(n);
    fault_address = frame;
    return false;
  }
  r[7] = xpsr;
  sram_write(frame, r, 32);
  uc_reg_write(uc, UC_ARM_REG_SP, &frame);
  // The choice is made before start_handler adds n to active, so an empty list means thread mode
  // was interrupted.
  return start_handler(n, active.empty() ? kReturnToThread : kReturnToHandler);
}

bool CortexM0Plus::State::leave(std::uint32_t value) {
  if (active.empty()) {
    fault_reason = "branch to an EXC_RETURN value in thread mode";
    fault_address = value;
    return false;
  }
  // Only the last active exception may return to thread mode; with two or more active the value
  // must name handler mode. The process stack is refused, as it is on entry.
  if (value == kReturnToThreadPsp || (value != kReturnToHandler && value != kReturnToThread) ||
      (value == kReturnToThread) != (active.size() == 1)) {
    fault_reason = "EXC_RETURN value that does not match the exception being left";
    fault_address = value;
    return false;
  }
  const unsigned left = active.back();
  // Removed before preempting() is asked, so that pending exceptions are weighed against the
  // context below and not against the handler that is ending.
  active.pop_back();
  if (left >= kFirstInterrupt) board.interrupts().returned_from(left - kFirstInterrupt);
  // Tail-chaining: a pending exception that would preempt the context
  // being returned to starts at once, on the same frame.
  if (const unsigned next = preempting(); next != 0) {
    ++self.tail_chains_;
    // The old EXC_RETURN value is passed on because the frame stays where it is: the next handler
    // returns to the same context. Nothing is unstacked and no exit cost is charged.
    return start_handler(next, value);
  }

  std::uint32_t sp = 0;
  uc_reg_read(uc, UC_ARM_REG_SP, &sp);
  if (!in_sram(sp, 32)) {
    fault_reason = "stack outside SRAM on exception return";
    fault_address = sp;
    return false;
  }
  // The frame: r0-r3, r12, lr, the return address and xPSR, whose flags
  // come back; then IPSR of the context returned to, and SP past the frame.
  std::uint32_t r[10];
  sram_read(sp, r, 32);
  // Must read bit 9 before the mask below clears it, or a realigned stack would come back 4 bytes
  // too low.
  r[9] = sp + 32 + ((r[7] & kFrameRealigned) ? 4 : 0);
  // IPSR gets the number of the exception that was interrupted, or 0 for thread mode.
  r[8] = active.empty() ? 0 : active.back();
  // Keeps only N, Z, C and V, the top four bits, since this word is written to the flags alone.
  r[7] &= 0xF0000000u;
  r[6] |= 1u;  // Thumb state, as for a handler's start
  int ids[10] = {UC_ARM_REG_R0, UC_ARM_REG_R1,        UC_ARM_REG_R2,   UC_ARM_REG_R3, UC_ARM_REG_R12,
                 UC_ARM_REG_LR, UC_ARM_REG_PC, UC_ARM_REG_APSR_NZCV, UC_ARM_REG_IPSR, UC_ARM_REG_SP};
  void* const values[10] = {&r[0], &r[1], &r[2], &r[3], &r[4], &r[5], &r[6], &r[7], &r[8], &r[9]};
  uc_reg_write_batch(uc, ids, values, 10);
  charge(cost::interrupt_exit.cycles);
  return true;
}

}  // namespace board::sim::cpu
