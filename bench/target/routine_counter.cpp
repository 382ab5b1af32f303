/*
 * Drives a Unicorn core through one routine at a time and books what it spends. The constructor
 * maps the memory, loads the image, installs two hooks and takes the first snapshot. run() clears
 * the per-run state in State and starts the core; on_instruction then prices and fetches an
 * instruction before it executes, and on_access adds what its loads and stores cost. Both go
 * through charge(), which sorts costs into counted, excluded or outside the window. The hooks
 * report failure through State::error, which run() turns into an exception once the core has
 * stopped.
 */
#include "bench/target/routine_counter.h"

#include <unicorn/unicorn.h>

#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <unordered_map>

#include "board/sim/core/memory_map.h"
#include "board/sim/core/thumb_pricing.h"
#include "cortex_m0plus_cycles.h"

namespace bench::target {

namespace cost = ::cortex_m0plus;
using board::sim::cpu::FlashCache;

namespace {

// uc_mem_map takes bases and sizes in multiples of 4 KiB, so an entry of kRegions must keep to
// that. Regions used just for classifying an address, such as kIoPort with 0x400 bytes, need not.
struct Region {
  std::uint32_t base, size;
};

namespace map = board::sim::cpu;  // the memory map

constexpr Region kFlash{map::kFlashBase, map::kFlashSize};
constexpr Region kRwwee{map::kRwweeBase, map::kRwweeSize};
constexpr Region kSram{map::kSramBase, map::kSramSize};
// The low-power SRAM holds the benchmark's own buffers (arguments passed by
// pointer), so that they never overlap the firmware's RAM.
constexpr Region kLpSram{0x30000000, 8 * 1024};
// APB bridges A to E, the I/O port, the core's private peripherals.
constexpr Region kRegions[] = {kFlash,
                               kRwwee,
                               kSram,
                               kLpSram,
                               {0x40000000, 0x10000},
                               {0x41000000, 0x10000},
                               {0x42000000, 0x10000},
                               {0x43000000, 0x10000},
                               {0x44000000, 0x10000},
                               {0x60000000, 0x1000},
                               {map::kSystemSpace, map::kSystemSpaceSize}};
constexpr Region kBridges{map::kPeripheralsBase, map::kPeripheralsSize};
// The SAML21's single-cycle I/O port (PORT's IOBUS alias).
constexpr Region kIoPort{0x60000000, 0x400};
// Where a measured routine returns to: past the image, in erased flash.
constexpr std::uint32_t kReturnAddress = kFlash.base + kFlash.size - 0x10;
// All ones is odd, so it never equals a halfword-aligned instruction address or a fetched word's
// address.
constexpr std::uint32_t kNone = ~std::uint32_t{0};

constexpr std::uint16_t kCpsidI = 0xB672;
constexpr std::uint16_t kCpsieI = 0xB662;

// Subtracting the base instead of adding the size avoids overflow for a region near the top of the
// address space; the first test keeps the subtraction from wrapping below the base.
bool within(const Region& r, std::uint64_t address) { return address >= r.base && address - r.base < r.size; }

std::string hex(std::uint32_t v) {
  char text[16];
  std::snprintf(text, sizeof text, "%#x", v);
  return text;
}

}  // namespace

Counts& Counts::operator+=(const Counts& o) {
  cycles += o.cycles;
  flash_accesses += o.flash_accesses;
  cache_misses += o.cache_misses;
  peripheral_accesses += o.peripheral_accesses;
  return *this;
}

Counts operator-(Counts a, const Counts& b) {
  a.cycles -= b.cycles;
  a.flash_accesses -= b.flash_accesses;
  a.cache_misses -= b.cache_misses;
  a.peripheral_accesses -= b.peripheral_accesses;
  return a;
}

// Lives on the heap behind s_, so the pointer given to the hooks stays valid for the counter's
// life. The destructor also closes the engine if the RoutineCounter constructor throws halfway.
struct RoutineCounter::State {
  explicit State(const board::sim::cpu::ElfImage& i) : image(i) {}
  ~State() {
    if (uc != nullptr) uc_close(uc);
  }

  // Held by reference: the image must outlive the counter, since where() looks up function names
  // in it.
  const board::sim::cpu::ElfImage& image;
  uc_engine* uc = nullptr;
  std::vector<std::vector<std::uint8_t>> snapshot;  // one per region of kRegions
  struct Effect {
    std::uint32_t target;
    std::vector<std::uint8_t> bytes;
  };
  // Keyed by the exact address a load starts at, and consulted just for the peripheral bridges: an
  // effect on an SRAM address does not fire, nor does one at A when the code loads from A + 1.
  std::unordered_map<std::uint32_t, Effect> read_effects;
  FlashCache cache;

  // One run.
  const Call* call = nullptr;
  Outcome out;
  // Keeps growing while the window is shut and in excluded code, so the difference between two
  // readings is a span's full cost.
  Counts all;  // counted or not: for the masked spans
  bool masked = false;
  MaskedSpan masked_since{};
  std::uint32_t pending_branch = kNone;  // a conditional branch, decided by the next address
  std::uint32_t fallthrough = kNone;
  std::uint32_t next_address = kNone;  // where the next instruction follows without a change of flow
  std::uint32_t fetched_word = kNone;
  std::uint32_t window_return = kNone;
  // Unicorn does not tell the access hook which instruction is running, so on_instruction leaves
  // the address here for on_access to charge.
  std::uint32_t pc = 0;  // the instruction running
  std::string error;

  void check(uc_err e, const char* what) const {
    if (e != UC_ERR_OK) throw std::runtime_error(std::string("cannot ") + what + ": " + uc_strerror(e));
  }
  std::uint32_t reg(int id) const {
    std::uint32_t v = 0;
    uc_reg_read(uc, id, &v);
    return v;
  }
  std::uint16_t halfword(std::uint32_t address) const {
    std::uint16_t h = 0;
    uc_mem_read(uc, address, &h, 2);
    return h;
  }
  std::string where(std::uint32_t address) const {
    const std::string f = image.function_at(address);
    return hex(address) + " in " + (f.empty() ? "no function" : f);
  }

  // ---- counting ----
  bool window_shut() const { return call->window && !(out.window_opened && !out.window_closed); }
  bool is_excluded(std::uint32_t address) const {
    return std::any_of(call->excluded.begin(), call->excluded.end(),
                       [address](const auto& r) { return r.first <= address && address < r.second; });
  }
  // Books what the instruction at `at` spent.
  void charge(std::uint32_t at, const Counts& c) {
    // Comes before the window test, or masked spans outside the window would lose their cost. A
    // shut window also drops the cost of excluded ranges.
    all += c;
    if (window_shut()) return;
    (is_excluded(at) ? out.excluded : out.counts) += c;
  }
  void flash_access(std::uint32_t at, std::uint32_t address) {
    if (within(kFlash, address)) charge(at, {0, 1, cache.miss(address) ? 1 : 0, 0});
  }
  // The core fetches 32-bit words: a 16-bit instruction in the upper half
  // of a word already fetched costs no access, unless it is a branch
  // target (the pipeline is refilled).
  void fetch(std::uint32_t address, std::uint32_t size) {
    // A 16-bit instruction at 0x100 fetches word 0x100, and one following at 0x102 costs nothing
    // more. A 32-bit instruction at 0x102 spans 0x100 and 0x104: reached in sequence it pays for
    // 0x104 alone, reached by a branch it pays for both.
    const std::uint32_t first = address & ~3u, last = (address + size - 1) & ~3u;
    if (address != next_address || first != fetched_word) flash_access(address, first);
    if (last != first) flash_access(address, last);
    fetched_word = last;
    next_address = address + size;
  }
  // A conditional branch taken costs the extra cycle: known once the next
  // instruction's address is.
  void settle_branch(std::uint32_t address) {
    if (pending_branch == kNone) return;
    // Charged to the branch's own address, not the new one, so the extra cycle lands in the
    // excluded range, if any, that holds the branch.
    if (address != fallthrough) charge(pending_branch, {board::sim::cpu::taken_branch_extra(), 0, 0, 0});
    pending_branch = kNone;
  }
  // Called inside a hook, where an exception would have to unwind through Unicorn's C code. The
  // first message is kept and the core stopped; run() throws later.
  void fail(std::string what) {
    if (error.empty()) error = std::move(what);
    uc_emu_stop(uc);
  }

  // Runs after the instruction's cycles and fetch are booked. The reading of `all` at the start
  // thus already holds the masking instruction, and the one at the end holds the unmasking one: 40
  // cycles at CPSID and 65 at CPSIE give a span of 25.
  void on_mask(std::uint32_t address, std::uint16_t h1, std::uint16_t h2) {
    bool masks;
    if (h1 == kCpsidI || h1 == kCpsieI) {
      masks = h1 == kCpsidI;
    } else if ((h1 & 0xFFF0) == 0xF380 && (h2 & 0xFF00) == 0x8800 && (h2 & 0xFF) == 0x10) {  // MSR PRIMASK, Rn
      // The hook runs before the MSR executes, so the value about to enter PRIMASK is taken from
      // Rn; bit 0 decides.
      masks = reg(UC_ARM_REG_R0 + (h1 & 0xF)) & 1;
    } else {
      return;
    }
    // Masking again while masked does not restart the span, and unmasking while unmasked records
    // nothing.
    if (masks && !masked) {
      masked = true;
      masked_since = {address, reg(UC_ARM_REG_LR), all};
    } else if (!masks && masked) {
      masked = false;
      out.masked.push_back({masked_since.at, masked_since.lr, all - masked_since.counts});
      if (call->until_unmasked) uc_emu_stop(uc);
    }
  }

  void on_instruction(std::uint32_t address, std::uint32_t size) {
    pc = address;
    // Must precede the window test and this instruction's charge: the extra cycle belongs to the
    // previous instruction.
    settle_branch(address);
    // The function's first entry saves its return address from LR, and reaching that address opens
    // the window. This happens before the charge below, so the instruction returned to is counted.
    // Later entries do not change the saved address.
    if (call->window && !out.window_opened) {
      if (address == (call->window->after_return_of & ~1u) && window_return == kNone)
        window_return = reg(UC_ARM_REG_LR) & ~1u;
      else if (address == window_return)
        out.window_opened = true;
    }
    const std::uint16_t h1 = halfword(address);
    const std::uint16_t h2 = board::sim::cpu::instruction_size(h1) == 4 ? halfword(address + 2) : 0;
    // Tested before pricing, so a rejected instruction is neither charged nor included in the
    // instruction count.
    if (!board::sim::cpu::is_armv6m(h1, h2)) {
      char code[32];
      std::snprintf(code, sizeof code, "%#06x %#06x", h1, h2);
      return fail(std::string("not an ARMv6-M instruction: ") + code + " at " + where(address));
    }
    const auto p = board::sim::cpu::price_instruction(h1, h2, address);
    ++out.instructions;
    charge(address, {p.cycles, 0, 0, 0});
    fetch(address, size);
    on_mask(address, h1, h2);
    // The price so far is for a branch not taken. For a 2-byte branch at 0x200, a next address of
    // 0x202 adds nothing, while 0x1F0 adds the extra cycle in settle_branch.
    if (p.conditional_branch) {
      pending_branch = address;
      fallthrough = address + size;
    }
    // SP is read before the instruction executes, so a push shows up at the following instruction.
    out.lowest_sp = std::min(out.lowest_sp, reg(UC_ARM_REG_SP));
  }

  void on_access(uc_mem_type type, std::uint64_t address, int size) {
    const auto a = static_cast<std::uint32_t>(address);
    const bool read = type == UC_MEM_READ;
    // A load or store through the single-cycle I/O port saves a cycle.
    if (within(kIoPort, a))
      charge(pc, {-static_cast<std::int64_t>(cost::load_store.cycles - cost::io_port_load_store.cycles), 0, 0, 0});
    // A store closes the window if it covers the address anywhere: a word store at 0x100 covers
    // 0x102 (2 < 4), a byte store at 0x100 does not.
    if (!read && call->window && out.window_opened && !out.window_closed && a <= call->window->until_store_to &&
        call->window->until_store_to - a < static_cast<std::uint32_t>(size))
      out.window_closed = true;
    if (read && within(kFlash, a)) flash_access(pc, a);
    if (within(kBridges, a)) {
      charge(pc, {0, 0, 0, 1});
      if (read)
        if (const auto e = read_effects.find(a); e != read_effects.end())
          uc_mem_write(uc, e->second.target, e->second.bytes.data(), e->second.bytes.size());
    }
  }

  static void code_hook(uc_engine*, std::uint64_t address, std::uint32_t size, void* user) {
    static_cast<State*>(user)->on_instruction(static_cast<std::uint32_t>(address), size);
  }
  static void access_hook(uc_engine*, uc_mem_type type, std::uint64_t address, int size, std::int64_t, void* user) {
    static_cast<State*>(user)->on_access(type, address, size);
  }
};

RoutineCounter::RoutineCounter(const board::sim::cpu::ElfImage& image) : s_(std::make_unique<State>(image)) {
  State& s = *s_;
  s.check(uc_open(UC_ARCH_ARM, static_cast<uc_mode>(UC_MODE_THUMB | UC_MODE_MCLASS), &s.uc), "start Unicorn");
  s.check(uc_ctl_set_cpu_model(s.uc, UC_CPU_ARM_CORTEX_M0), "select the Cortex-M0");
  for (const Region& r : kRegions) s.check(uc_mem_map(s.uc, r.base, r.size, UC_PROT_ALL), "map memory");
  // Initialised data has a load address in flash and a run address in RAM. Writing both replaces
  // the start-up copy, which is not run here.
  for (const auto& seg : image.segments()) {
    write(seg.address, seg.bytes);
    if (seg.run_address != seg.address) write(seg.run_address, seg.bytes);
  }
  uc_hook hook;
  // A begin address above the end address (1, 0) makes Unicorn apply the hook to all addresses.
  s.check(uc_hook_add(s.uc, &hook, UC_HOOK_CODE, reinterpret_cast<void*>(&State::code_hook), &s, 1, 0),
          "hook the instructions");
  s.check(uc_hook_add(s.uc, &hook, UC_HOOK_MEM_READ | UC_HOOK_MEM_WRITE, reinterpret_cast<void*>(&State::access_hook),
                      &s, 1, 0),
          "hook the memory accesses");
  // Gives reset() a full set of regions to restore even if the caller never takes a snapshot.
  snapshot();
}

RoutineCounter::~RoutineCounter() = default;

void RoutineCounter::write(std::uint32_t address, std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return;
  if (uc_mem_write(s_->uc, address, bytes.data(), bytes.size()) != UC_ERR_OK)
    throw std::runtime_error("no memory for " + std::to_string(bytes.size()) + " bytes at " + hex(address));
}

std::vector<std::uint8_t> RoutineCounter::read(std::uint32_t address, std::uint32_t size) const {
  std::vector<std::uint8_t> bytes(size);
  if (size != 0 && uc_mem_read(s_->uc, address, bytes.data(), size) != UC_ERR_OK)
    throw std::runtime_error("no memory for " + std::to_string(size) + " bytes at " + hex(address));
  return bytes;
}

// Flash too: a benchmark may write the emulated EEPROM's area.
void RoutineCounter::snapshot() {
  s_->snapshot.clear();
  for (const Region& r : kRegions) s_->snapshot.push_back(read(r.base, r.size));
}

// Restores memory by the same index order snapshot() stored it in. The cache geometry chosen with
// use_cache stays.
void RoutineCounter::reset() {
  for (std::size_t i = 0; i < std::size(kRegions); ++i) write(kRegions[i].base, s_->snapshot[i]);
  s_->read_effects.clear();
}

void RoutineCounter::on_read(std::uint32_t address, std::uint32_t target, std::vector<std::uint8_t> bytes) {
  s_->read_effects[address] = {target, std::move(bytes)};
}

void RoutineCounter::use_cache(unsigned lines, unsigned line_bytes) {
  // Refused before the assignment, so the previous cache stays in use after the exception.
  if (lines == 0 || line_bytes == 0) throw std::runtime_error("a cache needs lines of some bytes");
  s_->cache = FlashCache(lines, line_bytes);
}

void RoutineCounter::use_table_cache() { s_->cache = FlashCache(); }

Outcome RoutineCounter::run(const Call& call) {
  State& s = *s_;
  s.call = &call;
  s.out = Outcome{};
  s.out.lowest_sp = kStackTop;
  s.all = Counts{};
  s.masked = false;
  // With no next address known, the first instruction pays for its fetch. fallthrough needs no
  // reset, as it is read just while a branch is pending.
  s.pending_branch = s.next_address = s.fetched_word = s.window_return = kNone;
  s.error.clear();
  s.cache.clear();
  // Registers beyond the arguments given are not cleared and hold what the last run left in them.
  if (call.arguments.size() > 4) throw std::runtime_error("at most four arguments, in r0 to r3");
  for (std::size_t i = 0; i < call.arguments.size(); ++i)
    uc_reg_write(s.uc, UC_ARM_REG_R0 + static_cast<int>(i), &call.arguments[i]);
  // Bit 0 marks Thumb state for the return through LR; the stop address passed to uc_emu_start
  // goes without it.
  const std::uint32_t sp = kStackTop, lr = kReturnAddress | 1;
  uc_reg_write(s.uc, UC_ARM_REG_SP, &sp);
  uc_reg_write(s.uc, UC_ARM_REG_LR, &lr);
  const uc_err e = uc_emu_start(s.uc, call.entry | 1, kReturnAddress, 0, kMaxInstructions);
  const std::uint32_t pc = s.reg(UC_ARM_REG_PC);
  // Checked first: a stop requested by fail() lets uc_emu_start return without an error, and the
  // run would otherwise be reported as one that did not return.
  if (!s.error.empty()) throw std::runtime_error(s.error);
  if (e != UC_ERR_OK) throw std::runtime_error(std::string(uc_strerror(e)) + " at " + s.where(pc));
  if (call.until_unmasked && s.out.masked.empty())
    throw std::runtime_error("returned or stopped at " + s.where(pc) + " without a masked span");
  // Reaching the instruction limit is no error to Unicorn either; it shows as a pc other than the
  // return address. A run until unmasked legitimately ends elsewhere.
  if (pc != kReturnAddress && !call.until_unmasked)
    throw std::runtime_error("did not return within " + std::to_string(kMaxInstructions) + " instructions (stopped at " +
                             s.where(pc) + ")");
  // No further instruction reaches the hook, so a branch still pending is decided by the final pc.
  s.settle_branch(pc);
  s.out.result = s.reg(UC_ARM_REG_R0);
  return s.out;
}

}  // namespace bench::target
