#include "board/sim/core/cortex_m0plus.h"

#include <unicorn/unicorn.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <span>

#include "board/sim/core/memory_map.h"
#include "board/sim/core/thumb_pricing.h"
#include "board/sim/chip.h"
#include "board/sim/virtual_board.h"
#include "cortex_m0plus_cycles.h"

namespace board::sim::cpu {

namespace {

namespace cost = ::cortex_m0plus;

// Exception numbers of ARMv6-M.
constexpr unsigned kNmi = 2;
constexpr unsigned kHardFault = 3;
constexpr unsigned kSvCall = 11;
constexpr unsigned kPendSv = 14;
constexpr unsigned kSysTick = 15;
constexpr unsigned kFirstInterrupt = 16;

// Unicorn maps in pages of this size.
constexpr std::uint32_t kPage = 1024;

// EXC_RETURN values of ARMv6-M: to handler mode, to thread mode on MSP.
constexpr std::uint32_t kReturnToHandler = 0xFFFFFFF1u;
constexpr std::uint32_t kReturnToThread = 0xFFFFFFF9u;
constexpr std::uint32_t kReturnToThreadPsp = 0xFFFFFFFDu;
constexpr std::uint32_t kExcReturnBase = 0xF0000000u;
// xPSR bit 9 in a stacked frame: the frame was aligned down by 4 bytes.
constexpr std::uint32_t kFrameRealigned = 1u << 9;
constexpr std::uint32_t kThumbBit = 1u << 24;
constexpr unsigned kThreadLevel = 4;  // below the least urgent level 3
// Unicorn's (QEMU's) exception numbers as its interrupt hook reports them.
constexpr std::uint32_t kExcpUndefined = 1;
constexpr std::uint32_t kExcpSvc = 2;
constexpr std::uint32_t kExcpBreakpoint = 7;
constexpr std::uint16_t kWfi = 0xBF30;
constexpr std::uint16_t kWfe = 0xBF20;

constexpr int kRegs[17] = {UC_ARM_REG_R0,  UC_ARM_REG_R1,  UC_ARM_REG_R2, UC_ARM_REG_R3, UC_ARM_REG_R4,  UC_ARM_REG_R5,
                           UC_ARM_REG_R6,  UC_ARM_REG_R7,  UC_ARM_REG_R8, UC_ARM_REG_R9, UC_ARM_REG_R10, UC_ARM_REG_R11,
                           UC_ARM_REG_R12, UC_ARM_REG_SP,  UC_ARM_REG_LR, UC_ARM_REG_PC, UC_ARM_REG_XPSR};

bool in_flash(std::uint32_t a) { return a - kFlashBase < kFlashSize; }
bool in_sram(std::uint32_t a, std::uint32_t bytes) { return a >= kSramBase && a + bytes <= kSramBase + kSramSize && a + bytes >= a; }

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

}  // namespace

std::string CoreFault::line() const {
  char head[160];
  std::snprintf(head, sizeof head, "hard fault: %s (address 0x%08X) at pc 0x%08X", reason.c_str(), address,
                registers[15]);
  std::string s = head;
  if (!function.empty()) s += " (" + function + ")";
  static const char* const names[17] = {"r0", "r1", "r2",  "r3",  "r4", "r5", "r6", "r7",  "r8",
                                        "r9", "r10", "r11", "r12", "sp", "lr", "pc", "xpsr"};
  for (unsigned i : {14u, 13u, 16u, 0u, 1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u, 9u, 10u, 11u, 12u}) {
    char reg[24];
    std::snprintf(reg, sizeof reg, " %s=%08X", names[i], registers[i]);
    s += reg;
  }
  return s;
}

struct CortexM0Plus::State {
  enum class Why { None, Time, PassStart, Reset, Return, Fault, Sleep, Svc, Failure };
  struct Region {
    State* state;
    std::uint32_t base;
  };

  State(CortexM0Plus& owner, VirtualBoard& b, Chip& chip, const ElfImage& image)
      : self(owner), board(b), nvm(chip.nvmctrl), scb(chip.scb), image(image), flash(kFlashSize, 0xFF),
        sram(kSramSize, 0) {}

  CortexM0Plus& self;
  VirtualBoard& board;
  Nvmctrl& nvm;
  const SystemControl& scb;
  const ElfImage& image;
  bool svc_pending = false;
  uc_engine* uc = nullptr;
  std::vector<std::uint8_t> flash;
  // SRAM's bytes, whichever way Unicorn reaches a page of it (see
  // build_memory_map); `code_pages` marks the pages mapped as its RAM.
  std::vector<std::uint8_t> sram;
  std::array<bool, kSramSize / kPage> code_pages{};
  std::vector<std::unique_ptr<Region>> regions;
  // The flash model's data area: where the image declares it, and where the
  // board's model holds it (NVMCTRL.ADDR is translated between the two).
  std::uint32_t area_base = 0;
  std::uint32_t area_size = 0;
  std::uint32_t model_area_base = 0;
  std::uint32_t loop_address = 0;

  // Run state.
  Why why = Why::None;
  std::uint32_t exc_return = 0;
  Cycles until = 0;
  bool to_pass = false;
  bool pass_stopped = false;  // stopped at loop()'s entry, not yet run on
  bool running = false;
  bool reset_pending = false;
  bool prev_conditional = false;
  std::uint32_t prev_end = 0;
  std::vector<unsigned> active;  // exceptions being handled, outermost first
  // A block as the hook charges it, priced once from its bytes: its cycles
  // at zero wait states, its flash accesses, and the cache lines those
  // touch, in order: `line_count` entries of `lines` from `first_line`.
  struct Block {
    std::uint32_t size = 0;
    std::uint32_t cycles = 0;
    std::uint32_t accesses = 0;
    std::uint32_t first_line = 0;
    std::uint32_t line_count = 0;
    bool ends_conditional = false;
  };
  // The blocks run so far by halfword address, in flash and in SRAM (the
  // only memory Unicorn fetches from): an index into `blocks`, 0 for none.
  std::vector<std::uint32_t> flash_blocks = std::vector<std::uint32_t>(kFlashSize / 2, 0);
  std::vector<std::uint32_t> sram_blocks = std::vector<std::uint32_t>(kSramSize / 2, 0);
  std::vector<Block> blocks = std::vector<Block>(1);
  std::vector<std::uint32_t> lines;
  const Cycles taken_extra = taken_branch_extra();
  FlashCache cache;
  unsigned wait_states = 0;
  bool cache_on = true;
  // A fault seen inside a hook, reported once the core has stopped.
  std::string fault_reason;
  std::uint32_t fault_address = 0;

  // ---- faults and stops ----
  // The first reason to stop holds, except that a reset, a fault and a
  // model's failure override what came before them, in that order.
  static int rank(Why w) { return w == Why::Failure ? 3 : w == Why::Fault ? 2 : w == Why::Reset ? 1 : 0; }
  void stop(Why w) {
    if (why == Why::None || rank(w) > rank(why)) why = w;
    uc_emu_stop(uc);
  }
  void fault(const std::string& reason, std::uint32_t address) {
    if (why != Why::Fault) {
      fault_reason = reason;
      fault_address = address;
    }
    stop(Why::Fault);
  }
  void report_fault() {
    CoreFault f;
    f.time = board.now();
    f.reason = fault_reason;
    f.address = fault_address;
    for (unsigned i = 0; i < 17; ++i) uc_reg_read(uc, kRegs[i], &f.registers[i]);
    f.function = image.function_at(f.registers[15]);
    self.fault_ = f;
  }

  // ---- memory ----
  // SRAM as the core's own exception logic reads and writes it: a write to
  // a code page goes through Unicorn, which drops the code translated there.
  void sram_read(std::uint32_t address, void* out, std::size_t bytes) const {
    std::memcpy(out, sram.data() + (address - kSramBase), bytes);
  }
  void sram_write(std::uint32_t address, const void* in, std::size_t bytes) {
    const std::uint32_t first = (address - kSramBase) / kPage;
    const std::uint32_t last = (address - kSramBase + static_cast<std::uint32_t>(bytes) - 1) / kPage;
    for (std::uint32_t page = first; page <= last; ++page)
      if (code_pages[page]) {
        uc_mem_write(uc, address, in, bytes);
        return;
      }
    std::memcpy(sram.data() + (address - kSramBase), in, bytes);
  }

  // A word as the core reads it (a vector): from the image's flash or
  // SRAM at hand, elsewhere through Unicorn.
  std::uint32_t read_word(std::uint32_t address) {
    std::uint32_t v = 0;
    if (in_flash(address) && in_flash(address + 3))
      std::memcpy(&v, flash.data() + address, 4);
    else if (in_sram(address, 4))
      sram_read(address, &v, 4);
    else
      uc_mem_read(uc, address, &v, 4);
    return v;
  }

  std::uint32_t peripheral_read(std::uint32_t address, unsigned size) {
    std::uint32_t offset = 0;
    RegisterDevice* d = board.device_at(address, offset);
    if (d == nullptr) {
      fault("bus error: read where no peripheral is modelled", address);
      return 0;
    }
    board.count_register_access();
    std::uint32_t v = d->read(offset, size);
    if (d == &nvm && offset == kNvmAddr) v = translate_to_image(v);
    return v;
  }

  void peripheral_write(std::uint32_t address, unsigned size, std::uint32_t value) {
    std::uint32_t offset = 0;
    RegisterDevice* d = board.device_at(address, offset);
    if (d == nullptr) return fault("bus error: write where no peripheral is modelled", address);
    board.count_register_access();
    if (d == &nvm && offset == kNvmAddr) value = translate_to_model(value);
    d->write(offset, size, value);
    if (d == &nvm) read_flash_settings();
  }

  // The RWWEE section: in the data area reads give the flash model (held
  // while it programs) and writes fill the NVM page buffer; the rest of the
  // section, which no model holds, reads erased.
  std::uint32_t area_read(std::uint32_t address, unsigned size) {
    if (address - area_base < area_size)
      return nvm.flash_port().read(address - area_base, size);
    return size == 4 ? 0xFFFFFFFFu : (1u << (8 * size)) - 1;
  }
  void area_write(std::uint32_t address, unsigned size, std::uint32_t value) {
    if (address - area_base >= area_size)
      return fault("store to the RWWEE section outside the data area", address);
    nvm.flash_port().write(address - area_base, size, value);
  }

  static constexpr std::uint32_t kNvmAddr = 0x1C;    // NVMCTRL.ADDR, in 16-bit units
  static constexpr std::uint32_t kNvmCtrlb = 0x04;   // RWS 4:1, CACHEDIS 18
  std::uint32_t translate_to_model(std::uint32_t addr) const {
    const std::uint32_t bytes = addr * 2;
    return bytes - area_base < area_size ? (bytes - area_base + model_area_base) / 2 : addr;
  }
  std::uint32_t translate_to_image(std::uint32_t addr) const {
    const std::uint32_t bytes = addr * 2;
    return bytes - model_area_base < area_size ? (bytes - model_area_base + area_base) / 2 : addr;
  }
  void read_flash_settings() {
    const std::uint32_t ctrlb = nvm.read(kNvmCtrlb, 4);
    wait_states = (ctrlb >> 1) & 0xFu;
    cache_on = ((ctrlb >> 18) & 1u) == 0;
  }

  static std::uint64_t mmio_read(uc_engine*, std::uint64_t offset, unsigned size, void* user) {
    auto* r = static_cast<Region*>(user);
    return r->state->peripheral_read(r->base + static_cast<std::uint32_t>(offset), size);
  }
  static void mmio_write(uc_engine*, std::uint64_t offset, unsigned size, std::uint64_t value, void* user) {
    auto* r = static_cast<Region*>(user);
    r->state->peripheral_write(r->base + static_cast<std::uint32_t>(offset), size, static_cast<std::uint32_t>(value));
  }
  // A byte, halfword or word of SRAM (the host is little-endian, as the
  // core is), each size a plain load or store.
  static std::uint64_t sram_mmio_read(uc_engine*, std::uint64_t offset, unsigned size, void* user) {
    auto* r = static_cast<Region*>(user);
    const std::uint8_t* at = r->state->sram.data() + (r->base - kSramBase) + offset;
    switch (size) {
      case 1: return *at;
      case 2: {
        std::uint16_t v;
        std::memcpy(&v, at, 2);
        return v;
      }
      default: {
        std::uint32_t v;
        std::memcpy(&v, at, 4);
        return v;
      }
    }
  }
  static void sram_mmio_write(uc_engine*, std::uint64_t offset, unsigned size, std::uint64_t value, void* user) {
    auto* r = static_cast<Region*>(user);
    std::uint8_t* at = r->state->sram.data() + (r->base - kSramBase) + offset;
    switch (size) {
      case 1: *at = static_cast<std::uint8_t>(value); return;
      case 2: {
        const auto v = static_cast<std::uint16_t>(value);
        std::memcpy(at, &v, 2);
        return;
      }
      default: {
        const auto v = static_cast<std::uint32_t>(value);
        std::memcpy(at, &v, 4);
        return;
      }
    }
  }
  static std::uint64_t area_mmio_read(uc_engine*, std::uint64_t offset, unsigned size, void* user) {
    auto* r = static_cast<Region*>(user);
    return r->state->area_read(r->base + static_cast<std::uint32_t>(offset), size);
  }
  static void area_mmio_write(uc_engine*, std::uint64_t offset, unsigned size, std::uint64_t value, void* user) {
    auto* r = static_cast<Region*>(user);
    r->state->area_write(r->base + static_cast<std::uint32_t>(offset), size, static_cast<std::uint32_t>(value));
  }

  void map_mmio(std::uint32_t base, std::uint32_t size, uc_cb_mmio_read_t rd, uc_cb_mmio_write_t wr) {
    regions.push_back(std::make_unique<Region>(Region{this, base}));
    check(uc_mmio_map(uc, base, size, rd, regions.back().get(), wr, regions.back().get()), "map a peripheral range");
  }

  void check(uc_err e, const char* what) const {
    if (e != UC_ERR_OK) throw std::runtime_error(std::string("instruction-level core: cannot ") + what + ": " + uc_strerror(e));
  }

  void build_memory_map() {
    for (const auto& seg : image.segments()) {
      if (!in_flash(seg.address) || seg.bytes.size() > kFlashSize - seg.address)
        throw std::runtime_error("the image has bytes outside the 128 KB flash at 0x00000000");
      std::copy(seg.bytes.begin(), seg.bytes.end(), flash.begin() + seg.address);
    }
    check(uc_mem_map_ptr(uc, kFlashBase, kFlashSize, UC_PROT_READ | UC_PROT_EXEC, flash.data()), "map flash");
    // The RWWEE section, which holds the data area, goes through the flash model.
    map_mmio(kRwweeBase, kRwweeSize, &State::area_mmio_read, &State::area_mmio_write);
    map_sram();
    // One range for the five bridges, the gaps between them included (the
    // board's models answer a bus error there): Unicorn finds the range of
    // every access that is not to flash by a binary search, and with few
    // ranges SRAM's is found at the first step.
    map_mmio(kPeripheralsBase, kPeripheralsSize, &State::mmio_read, &State::mmio_write);
    map_mmio(kSystemSpace, kSystemSpaceSize, &State::mmio_read, &State::mmio_write);
  }

  // Unicorn 2.0 takes a slow path on every store to its RAM (a search for
  // translated code to drop, with a tree allocated and freed each time),
  // about three times what a read or write through a callback costs, and
  // the firmware writes its stack and data about as often as it reads them.
  // So SRAM is reached through callbacks on `sram`, except the pages where
  // the image places functions: Unicorn runs code only from its RAM, mapped
  // there on the same bytes.
  void map_sram() {
    for (const ImageSymbol& f : image.symbols()) {
      if (!f.function || !in_sram(f.address & ~1u, std::max<std::uint32_t>(f.size, 1))) continue;
      const std::uint32_t start = (f.address & ~1u) - kSramBase;
      for (std::uint32_t page = start / kPage; page <= (start + std::max<std::uint32_t>(f.size, 1) - 1) / kPage; ++page)
        code_pages[page] = true;
    }
    for (std::uint32_t page = 0; page < code_pages.size();) {
      std::uint32_t end = page + 1;
      while (end < code_pages.size() && code_pages[end] == code_pages[page]) ++end;
      const std::uint32_t base = kSramBase + page * kPage;
      const std::uint32_t size = (end - page) * kPage;
      if (code_pages[page])
        check(uc_mem_map_ptr(uc, base, size, UC_PROT_ALL, sram.data() + page * kPage), "map SRAM");
      else
        map_mmio(base, size, &State::sram_mmio_read, &State::sram_mmio_write);
      page = end;
    }
  }

  // ---- exceptions ----
  unsigned level_of(unsigned n) const {
    if (n == kNmi || n == kHardFault) return 0;  // -2 and -1: above every level
    if (n >= kFirstInterrupt) return board.interrupts().level(n - kFirstInterrupt);
    if (n == kSysTick) return board.interrupts().systick_level();
    return scb.svc_level();
  }
  // Priority as a number that orders NMI and HardFault above level 0.
  int priority_of(unsigned n) const {
    if (n == kNmi) return -2;
    if (n == kHardFault) return -1;
    return static_cast<int>(level_of(n));
  }
  int execution_priority() const {
    int p = kThreadLevel;
    for (const unsigned a : active) p = std::min(p, priority_of(a));
    std::uint32_t primask = 0;
    uc_reg_read(uc, UC_ARM_REG_PRIMASK, &primask);
    if (primask & 1u) p = std::min(p, 0);
    return p;
  }
  // Pending system exceptions, one bit per exception number.
  std::uint32_t system_pending() const {
    return (board.interrupts().systick_pending() ? 1u << kSysTick : 0) | (svc_pending ? 1u << kSvCall : 0);
  }
  bool anything_pending() const { return board.interrupts().pending_enabled() != 0 || system_pending() != 0; }
  // The pending exception that would preempt now, or 0.
  unsigned preempting() const {
    if (!anything_pending()) return 0;
    int best = execution_priority();
    unsigned chosen = 0;
    // Lower exception numbers win ties: system exceptions first, then lines.
    for (std::uint32_t sys = system_pending(); sys != 0; sys &= sys - 1) {
      const unsigned n = static_cast<unsigned>(__builtin_ctz(sys));
      if (priority_of(n) < best) {
        best = priority_of(n);
        chosen = n;
      }
    }
    for (std::uint32_t lines = board.interrupts().pending_enabled(); lines != 0; lines &= lines - 1) {
      const unsigned n = kFirstInterrupt + static_cast<unsigned>(__builtin_ctz(lines));
      if (priority_of(n) < best) {
        best = priority_of(n);
        chosen = n;
      }
    }
    return chosen;
  }

  void acknowledge(unsigned n) {
    if (n >= kFirstInterrupt)
      board.interrupts().taken(n - kFirstInterrupt);
    else if (n == kSysTick)
      board.interrupts().systick_taken();
    else if (n == kSvCall)
      svc_pending = false;
  }

  // Time goes on; a model that failed inside (a flash image that cannot be
  // written) ends the run once the core has stopped.
  void charge(Cycles c) {
    board.spend(c);
    if (board.failed()) [[unlikely]]
      stop(Why::Failure);
  }

  void charge_vector_fetch(std::uint32_t at) {
    Cycles c = cost::interrupt_entry.cycles;
    if (in_flash(at) && (!cache_on || cache.miss(at))) c += wait_states;
    charge(c);
  }

  // A vector without the Thumb bit (a cleared entry among them) is a hard
  // fault on ARMv6-M, which the core reports before it stacks anything.
  bool vector_ok(unsigned n) {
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

  // Starts the handler of exception n; the frame is already stacked.
  // Unicorn takes bit 0 of a PC written as the Thumb state, the only one
  // of the core: the vector's is set.
  bool start_handler(unsigned n, std::uint32_t lr) {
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

  // Stacks the frame, `return_address` in it, and starts the handler.
  bool enter(unsigned n, std::uint32_t return_address) {
    if (!vector_ok(n)) return false;
    // The frame's registers but the return address, then SP and CONTROL.
    std::uint32_t r[10];
    int ids[10] = {UC_ARM_REG_R0, UC_ARM_REG_R1,   UC_ARM_REG_R2, UC_ARM_REG_R3,     UC_ARM_REG_R12,
                   UC_ARM_REG_LR, UC_ARM_REG_XPSR, UC_ARM_REG_SP, UC_ARM_REG_CONTROL};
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
    if (frame & 4u) {
      frame -= 4;
      xpsr |= kFrameRealigned;
    }
    if (!in_sram(frame, 32)) {
      fault_reason = "stack outside SRAM while entering " + exception_name(n);
      fault_address = frame;
      return false;
    }
    r[7] = xpsr;
    sram_write(frame, r, 32);
    uc_reg_write(uc, UC_ARM_REG_SP, &frame);
    return start_handler(n, active.empty() ? kReturnToThread : kReturnToHandler);
  }

  bool leave(std::uint32_t value) {
    if (active.empty()) {
      fault_reason = "branch to an EXC_RETURN value in thread mode";
      fault_address = value;
      return false;
    }
    if (value == kReturnToThreadPsp || (value != kReturnToHandler && value != kReturnToThread) ||
        (value == kReturnToThread) != (active.size() == 1)) {
      fault_reason = "EXC_RETURN value that does not match the exception being left";
      fault_address = value;
      return false;
    }
    const unsigned left = active.back();
    active.pop_back();
    if (left >= kFirstInterrupt) board.interrupts().returned_from(left - kFirstInterrupt);
    // Tail-chaining: a pending exception that would preempt the context
    // being returned to starts at once, on the same frame.
    if (const unsigned next = preempting(); next != 0) {
      ++self.tail_chains_;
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
    r[9] = sp + 32 + ((r[7] & kFrameRealigned) ? 4 : 0);
    r[8] = active.empty() ? 0 : active.back();
    r[7] &= 0xF0000000u;
    r[6] |= 1u;  // Thumb state, as for a handler's start
    int ids[10] = {UC_ARM_REG_R0, UC_ARM_REG_R1,        UC_ARM_REG_R2,   UC_ARM_REG_R3, UC_ARM_REG_R12,
                   UC_ARM_REG_LR, UC_ARM_REG_PC, UC_ARM_REG_APSR_NZCV, UC_ARM_REG_IPSR, UC_ARM_REG_SP};
    void* const values[10] = {&r[0], &r[1], &r[2], &r[3], &r[4], &r[5], &r[6], &r[7], &r[8], &r[9]};
    uc_reg_write_batch(uc, ids, values, 10);
    charge(cost::interrupt_exit.cycles);
    return true;
  }

  // ---- hooks ----
  const Block* block_at(std::uint32_t address, std::uint32_t size) {
    std::uint32_t* index = in_flash(address) ? &flash_blocks[address / 2]
                           : in_sram(address, size) ? &sram_blocks[(address - kSramBase) / 2]
                                                    : nullptr;
    if (index == nullptr) [[unlikely]]
      return nullptr;
    if (*index != 0 && blocks[*index].size == size) [[likely]]
      return &blocks[*index];
    return &price(*index, address, size);
  }
  // A block seen for the first time, or one of another size at the same
  // address (code that changed in SRAM): priced from its bytes.
  [[gnu::noinline]] const Block& price(std::uint32_t& index, std::uint32_t address, std::uint32_t size) {
    std::vector<std::uint8_t> code(size);
    uc_mem_read(uc, address, code.data(), size);
    const BlockPrice p = price_block(address, code, &in_flash);
    if (index == 0) {
      index = static_cast<std::uint32_t>(blocks.size());
      blocks.emplace_back();
    }
    blocks[index] = Block{size, p.cycles, p.accesses, static_cast<std::uint32_t>(lines.size()),
                          static_cast<std::uint32_t>(p.lines.size()), p.ends_conditional};
    lines.insert(lines.end(), p.lines.begin(), p.lines.end());
    return blocks[index];
  }

  // The block hook's rare cases, in this order: a stop already asked for,
  // the flash busy, the run's end, loop()'s entry, an exception to take.
  // False when the block does not run now.
  [[gnu::noinline]] bool may_run(std::uint32_t address) {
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

  void on_block(std::uint32_t address, std::uint32_t size) {
    if (prev_conditional && address != prev_end) charge(taken_extra);
    prev_conditional = false;
    if (why != Why::None || (in_flash(address) && nvm.main_array_busy()) || board.now() >= until || address == loop_address ||
        anything_pending()) [[unlikely]] {
      if (!may_run(address)) return;
    }
    const Block* b = block_at(address, size);
    if (b == nullptr) [[unlikely]]
      return fault("instruction fetch outside flash and SRAM", address);
    const Block& p = *b;
    Cycles c = p.cycles;
    if (wait_states != 0)
      c += Cycles{wait_states} *
           (cache_on ? cache.misses(std::span<const std::uint32_t>(lines.data() + p.first_line, p.line_count)) : p.accesses);
    prev_conditional = p.ends_conditional;
    prev_end = address + size;
    ++self.blocks_run_;
    charge(c);
  }

  static void block_hook(uc_engine*, std::uint64_t address, std::uint32_t size, void* user) {
    static_cast<State*>(user)->on_block(static_cast<std::uint32_t>(address), size);
  }

  static void interrupt_hook(uc_engine*, std::uint32_t intno, void* user) {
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

  static bool invalid_hook(uc_engine*, uc_mem_type type, std::uint64_t address, int, std::int64_t, void* user) {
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

  // ---- reset ----
  // The board resets (a watchdog, a power cut): the core starts again from
  // its reset vector once Unicorn has stopped.
  void on_board_reset(ResetCause cause) {
    if (cause == ResetCause::PowerOn) power_on = true;
    reset_pending = true;
    if (running) stop(Why::Reset);
  }
  bool power_on = false;

  void reset_core() {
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
  bool reset_vector_ok = false;

  // Where the image's vector table lies: its lowest flash address (the
  // table is the first thing an image places).
  std::uint32_t entry_table = 0;
  void find_entry_table() {
    std::uint32_t lowest = kFlashSize;
    for (const auto& seg : image.segments())
      if (in_flash(seg.address) && !seg.bytes.empty()) lowest = std::min(lowest, seg.address);
    entry_table = lowest == kFlashSize ? 0 : lowest;
  }

  // A bootloader jumps to the image with interrupts masked (PRIMASK set),
  // VTOR still at its own table (0) and whatever it left in the NVIC: here
  // a request of SERCOM0's line, enabled and pending, that the image serves
  // with no handler of its own.
  static constexpr unsigned kStrayLine = 8;
  void bootloader_entry() {
    const std::uint32_t one = 1;
    uc_reg_write(uc, UC_ARM_REG_PRIMASK, &one);
    board.interrupts().leave_pending(kStrayLine);
  }
};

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
