#include "board/sim/core/cortex_m0plus.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "board/sim/core/core_state.h"

// The run loop: Unicorn runs until a stop, and the hooks decide at each
// block whether it runs now (a stop, the flash busy, an exception to take).

namespace board::sim::cpu {

void CortexM0Plus::State::report_fault() {
  CoreFault f;
  f.time = board.now();
  f.reason = fault_reason;
  f.address = fault_address;
  for (unsigned i = 0; i < 17; ++i) uc_reg_read(uc, kRegs[i], &f.registers[i]);
  f.function = image.function_at(f.registers[15]);
  self.fault_ = f;
}

bool CortexM0Plus::State::may_run(std::uint32_t address) {
  if (why != Why::None) {
    uc_emu_stop(uc);
    return false;
  }
  // The core's fetches from the main array wait while it erases or
  // programs (an operation in the RWWEE section leaves them running).
  // Held busy (a fault of the flash) it waits until the run's end, event
  // by event, and goes on waiting in the next run.
  if (in_flash(address) && nvm.main_array_busy()) {
    while (nvm.main_array_busy() && why == Why::None && board.now() < until)
      charge(std::min(board.next_event(), until) - board.now());
    if (why != Why::None) {
      uc_emu_stop(uc);
      return false;
    }
    if (nvm.main_array_busy()) {
      stop(Why::Time);
      return false;
    }
  }
  if (board.now() >= until) {
    stop(Why::Time);
    return false;
  }
  if (address == loop_address && to_pass && !pass_stopped) {
    pass_stopped = true;
    stop(Why::PassStart);
    return false;
  }
  // An exception is taken here, before the block runs: Unicorn goes on
  // at the handler without a stop (a stop and a restart cost it far more).
  if (anything_pending()) {
    if (const unsigned n = preempting(); n != 0) {
      if (!enter(n, address)) stop(Why::Fault);
      return false;
    }
  }
  if (address == loop_address) {
    pass_stopped = false;
    ++self.loop_entries_;
  }
  return true;
}

void CortexM0Plus::State::interrupt_hook(uc_engine*, std::uint32_t intno, void* user) {
  auto* s = static_cast<State*>(user);
  std::uint32_t pc = 0;
  uc_reg_read(s->uc, UC_ARM_REG_PC, &pc);
  // A branch to an EXC_RETURN value in handler mode: the return is made
  // here and Unicorn goes on where it leads.
  if (pc >= kExcReturnBase) {
    if (!s->leave(pc | 1u)) s->stop(Why::Fault);
    return;
  }
  switch (intno) {
    case kExcpSvc: return s->stop(Why::Svc);
    case kExcpUndefined: return s->fault("undefined instruction", pc);
    case kExcpBreakpoint: return s->fault("breakpoint (BKPT) with no debugger", pc);
    default: return s->fault("exception " + std::to_string(intno) + " of the core", pc);
  }
}

bool CortexM0Plus::State::invalid_hook(uc_engine*, uc_mem_type type, std::uint64_t address, int, std::int64_t, void* user) {
  auto* s = static_cast<State*>(user);
  const auto a = static_cast<std::uint32_t>(address);
  if (a >= kExcReturnBase && (type == UC_MEM_FETCH_UNMAPPED || type == UC_MEM_FETCH_PROT)) {
    s->exc_return = a | 1u;
    s->stop(Why::Return);
    return false;
  }
  switch (type) {
    case UC_MEM_READ_UNMAPPED: s->fault("bus error: read of unmapped memory", a); break;
    case UC_MEM_WRITE_UNMAPPED: s->fault("bus error: write to unmapped memory", a); break;
    case UC_MEM_FETCH_UNMAPPED: s->fault("bus error: instruction fetch from unmapped memory", a); break;
    case UC_MEM_WRITE_PROT: s->fault("bus error: write to flash", a); break;
    case UC_MEM_FETCH_PROT:
      s->fault(in_sram(a, 2) ? "instruction fetch from SRAM where the image places no function"
                             : "instruction fetch from a peripheral or the data area",
               a);
      break;
    default: s->fault("bus error", a); break;
  }
  return false;
}

void CortexM0Plus::State::on_board_reset(ResetCause cause) {
  if (cause == ResetCause::PowerOn) power_on = true;
  reset_pending = true;
  if (running) stop(Why::Reset);
}

void CortexM0Plus::State::reset_core() {
  reset_pending = false;
  if (power_on) {  // deterministic; the chip's is undefined
    const std::vector<std::uint8_t> zero(kSramSize, 0);
    sram_write(kSramBase, zero.data(), kSramSize);
  }
  power_on = false;
  svc_pending = false;
  cache.clear();
  active.clear();
  prev_conditional = false;
  pass_stopped = false;
  read_flash_settings();
  // The core's own reset: SP and PC from the vector table at 0. An image
  // linked behind a bootloader has no table there: it is entered as the
  // bootloader leaves the chip (bootloader_entry).
  std::uint32_t zero = 0;
  const std::uint32_t table = entry_table;
  const std::uint32_t sp = read_word(table) & ~3u;
  const std::uint32_t pc = read_word(table + 4);
  std::uint32_t xpsr = kThumbBit;
  for (const int id : {UC_ARM_REG_R0, UC_ARM_REG_R1, UC_ARM_REG_R2, UC_ARM_REG_R3, UC_ARM_REG_R12,
                       UC_ARM_REG_PRIMASK, UC_ARM_REG_CONTROL, UC_ARM_REG_IPSR})
    uc_reg_write(uc, id, &zero);
  if (table != 0) bootloader_entry();
  const std::uint32_t lr = 0xFFFFFFFFu;
  uc_reg_write(uc, UC_ARM_REG_LR, &lr);
  uc_reg_write(uc, UC_ARM_REG_XPSR, &xpsr);
  uc_reg_write(uc, UC_ARM_REG_SP, &sp);
  const std::uint32_t start = pc & ~1u;
  uc_reg_write(uc, UC_ARM_REG_PC, &start);
  reset_vector_ok = (pc & 1u) != 0;
}

void CortexM0Plus::State::find_entry_table() {
  std::uint32_t lowest = kFlashSize;
  for (const auto& seg : image.segments())
    if (in_flash(seg.address) && !seg.bytes.empty()) lowest = std::min(lowest, seg.address);
  entry_table = lowest == kFlashSize ? 0 : lowest;
}

void CortexM0Plus::State::bootloader_entry() {
  const std::uint32_t one = 1;
  uc_reg_write(uc, UC_ARM_REG_PRIMASK, &one);
  board.interrupts().leave_pending(kStrayLine);
}

CortexM0Plus::CortexM0Plus(VirtualBoard& board, Chip& chip, const ElfImage& image)
    : s_(std::make_unique<State>(*this, board, chip, image)) {
  State& s = *s_;
  s.check(uc_open(UC_ARCH_ARM, static_cast<uc_mode>(UC_MODE_THUMB | UC_MODE_MCLASS), &s.uc), "start Unicorn");
  s.check(uc_ctl_set_cpu_model(s.uc, UC_CPU_ARM_CORTEX_M0), "select the Cortex-M0");
  if (const auto area = image.symbol("_dataeeprom_storage")) {
    s.area_base = area->address;
    s.area_size = area->size;
    s.model_area_base = chip.flash.base();
    if (area->size != chip.flash.size())
      throw std::runtime_error("the image's flash data area is not the size of the board's flash model");
    if (area->address - kRwweeBase >= kRwweeSize || area->size > kRwweeSize - (area->address - kRwweeBase))
      throw std::runtime_error("the image's flash data area lies outside the RWWEE section");
  }
  const auto loop = image.symbol("_Z4loopv") ? image.symbol("_Z4loopv") : image.symbol("loop");
  s.loop_address = loop ? loop->address & ~1u : 0xFFFFFFFFu;
  s.build_memory_map();
  s.find_entry_table();
  uc_hook h;
  s.check(uc_hook_add(s.uc, &h, UC_HOOK_BLOCK, reinterpret_cast<void*>(&State::block_hook), &s, 1, 0), "hook blocks");
  s.check(uc_hook_add(s.uc, &h, UC_HOOK_INTR, reinterpret_cast<void*>(&State::interrupt_hook), &s, 1, 0),
          "hook exceptions");
  // Unicorn asks its hooks of a kind in the order they were added, until one takes the access.
  s.check(uc_hook_add(s.uc, &h, UC_HOOK_MEM_WRITE_PROT, reinterpret_cast<void*>(&State::sram_store_hook), &s, kSramBase,
                      kSramBase + kSramSize - 1),
          "hook stores to SRAM");
  s.check(uc_hook_add(s.uc, &h, UC_HOOK_MEM_INVALID, reinterpret_cast<void*>(&State::invalid_hook), &s, 1, 0),
          "hook bus errors");
  board.interrupts().take_in_core(true);
  board.on_reset([&s](ResetCause cause) { s.on_board_reset(cause); });
  board.wake_idle_when([&s] { return s.preempting() != 0; });
  s.on_board_reset(ResetCause::PowerOn);
}

void CortexM0Plus::read_memory(std::uint32_t address, void* out, std::size_t bytes) const {
  if (uc_mem_read(s_->uc, address, out, bytes) != UC_ERR_OK) std::memset(out, 0, bytes);
}

CortexM0Plus::~CortexM0Plus() {
  s_->board.wake_idle_when({});
  if (s_->uc != nullptr) uc_close(s_->uc);
}

CortexM0Plus::Stop CortexM0Plus::run(Cycles until, bool to_pass) {
  State& s = *s_;
  using Why = State::Why;
  if (fault_) return Stop::Fault;
  s.until = until;
  s.to_pass = to_pass;
  for (;;) {
    if (s.reset_pending) s.reset_core();
    if (!s.reset_vector_ok) {
      s.fault_reason = "reset vector is not Thumb code";
      s.fault_address = s.entry_table + 4;
      s.report_fault();
      return Stop::Fault;
    }
    if (s.board.now() >= until) return Stop::Time;
    s.why = Why::None;
    std::uint32_t pc = 0;
    uc_reg_read(s.uc, UC_ARM_REG_PC, &pc);
    s.running = true;
    const uc_err e = uc_emu_start(s.uc, pc | 1u, 0xFFFFFFFEu, 0, 0);
    s.running = false;
    Why why = s.why;
    if (e == UC_ERR_OK && why == Why::None) {
      // Unicorn halts after WFI (and WFE) and returns with pc past it.
      uc_reg_read(s.uc, UC_ARM_REG_PC, &pc);
      std::uint16_t previous = 0;
      uc_mem_read(s.uc, pc - 2, &previous, 2);
      if (previous == kWfi || previous == kWfe) {
        why = Why::Sleep;
        s.why = Why::Sleep;
      }
    }
    if (e != UC_ERR_OK && why == Why::None) {
      uc_reg_read(s.uc, UC_ARM_REG_PC, &pc);
      s.fault_reason = std::string("the core stopped: ") + uc_strerror(e);
      s.fault_address = pc;
      why = Why::Fault;
    }
    switch (why) {
      case Why::None:
        s.fault_reason = "the core stopped for no reason it gave";
        s.fault_address = pc;
        break;
      case Why::Time: return Stop::Time;
      case Why::PassStart: return Stop::PassStart;
      case Why::Reset:
        s.reset_core();
        if (to_pass) return Stop::Reset;
        continue;
      case Why::Return:
        if (!s.leave(s.exc_return)) break;
        continue;
      case Why::Svc: {
        // SVC must be taken at once; when it cannot preempt, ARMv6-M escalates it to a hard fault.
        s.svc_pending = true;
        if (s.preempting() != kSvCall) {
          s.fault_reason = "SVC where it cannot be taken";
          s.fault_address = pc;
          break;
        }
        uc_reg_read(s.uc, UC_ARM_REG_PC, &pc);  // past the SVC
        if (!s.enter(kSvCall, pc)) break;
        continue;
      }
      case Why::Sleep: {
        // WFI: the core sleeps until an interrupt is pending that would
        // preempt with PRIMASK clear; time moves to the board's next event.
        while (!s.anything_pending() && s.board.now() < until && s.why == Why::Sleep)
          s.charge(std::min(until, s.board.next_event()) - s.board.now());
        continue;
      }
      case Why::Fault: break;
      case Why::Failure: throw std::runtime_error(s.board.failure());
    }
    s.report_fault();
    return Stop::Fault;
  }
}

}  // namespace board::sim::cpu
