// The instruction-level core's state, shared by the files that make it up:
// the memory bus (memory_bus.cpp), exception entry and return
// (exceptions.cpp), the pricing of each block as it runs
// (block_pricing.cpp) and the run loop with its hooks (cortex_m0plus.cpp).
// Private to board/sim/core/.
#pragma once

#include <unicorn/unicorn.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "board/sim/core/cortex_m0plus.h"
#include "board/sim/core/memory_map.h"
#include "board/sim/core/thumb_pricing.h"
#include "board/sim/host/virtual_board.h"
#include "board/sim/peripherals/chip.h"
#include "board/sim/peripherals/preemption.h"
#include "cortex_m0plus_cycles.h"

namespace board::sim::cpu {

namespace cost = ::cortex_m0plus;

using namespace exceptions;  // the exception numbers

// Unicorn maps in pages of this size.
inline constexpr std::uint32_t kPage = 1024;

// EXC_RETURN values of ARMv6-M: to handler mode, to thread mode on MSP.
inline constexpr std::uint32_t kReturnToHandler = 0xFFFFFFF1u;
inline constexpr std::uint32_t kReturnToThread = 0xFFFFFFF9u;
inline constexpr std::uint32_t kReturnToThreadPsp = 0xFFFFFFFDu;
inline constexpr std::uint32_t kExcReturnBase = 0xF0000000u;
// xPSR bit 9 in a stacked frame: the frame was aligned down by 4 bytes.
inline constexpr std::uint32_t kFrameRealigned = 1u << 9;
inline constexpr std::uint32_t kThumbBit = 1u << 24;
// Unicorn's (QEMU's) exception numbers as its interrupt hook reports them.
inline constexpr std::uint32_t kExcpUndefined = 1;
inline constexpr std::uint32_t kExcpSvc = 2;
inline constexpr std::uint32_t kExcpBreakpoint = 7;
inline constexpr std::uint16_t kWfi = 0xBF30;
inline constexpr std::uint16_t kWfe = 0xBF20;

inline constexpr int kRegs[17] = {UC_ARM_REG_R0,  UC_ARM_REG_R1,  UC_ARM_REG_R2,  UC_ARM_REG_R3, UC_ARM_REG_R4,  UC_ARM_REG_R5,
                                  UC_ARM_REG_R6,  UC_ARM_REG_R7,  UC_ARM_REG_R8,  UC_ARM_REG_R9, UC_ARM_REG_R10, UC_ARM_REG_R11,
                                  UC_ARM_REG_R12, UC_ARM_REG_SP,  UC_ARM_REG_LR,  UC_ARM_REG_PC, UC_ARM_REG_XPSR};

inline bool in_flash(std::uint32_t a) { return a - kFlashBase < kFlashSize; }
inline bool in_sram(std::uint32_t a, std::uint32_t bytes) {
  return a >= kSramBase && a + bytes <= kSramBase + kSramSize && a + bytes >= a;
}

std::string exception_name(unsigned n);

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
  NvmctrlModel& nvm;
  const SystemControl& scb;
  const ElfImage& image;
  bool svc_pending = false;
  uc_engine* uc = nullptr;
  std::vector<std::uint8_t> flash;
  // SRAM's bytes, Unicorn's RAM on every page (see map_sram);
  // `code_pages` marks the pages where the image places functions.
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
  void report_fault();

  // ---- memory ----
  // SRAM as the core's own exception logic reads and writes it: a write to
  // a code page goes through Unicorn, which drops the code translated there.
  void sram_read(std::uint32_t address, void* out, std::size_t bytes) const;
  void sram_write(std::uint32_t address, const void* in, std::size_t bytes);

  // A word as the core reads it (a vector): from the image's flash or
  // SRAM at hand, elsewhere through Unicorn.
  std::uint32_t read_word(std::uint32_t address);

  std::uint32_t peripheral_read(std::uint32_t address, unsigned size);

  void peripheral_write(std::uint32_t address, unsigned size, std::uint32_t value);

  // The RWWEE section: in the data area reads give the flash model (held
  // while it programs) and writes fill the NVM page buffer; the rest of the
  // section, which no model holds, reads erased.
  std::uint32_t area_read(std::uint32_t address, unsigned size);
  void area_write(std::uint32_t address, unsigned size, std::uint32_t value);

  static constexpr std::uint32_t kNvmAddr = 0x1C;    // NVMCTRL.ADDR, in 16-bit units
  static constexpr std::uint32_t kNvmCtrlb = 0x04;   // RWS 4:1, CACHEDIS 18
  std::uint32_t translate_to_model(std::uint32_t addr) const;
  std::uint32_t translate_to_image(std::uint32_t addr) const;
  void read_flash_settings();

  static std::uint64_t mmio_read(uc_engine*, std::uint64_t offset, unsigned size, void* user);
  static void mmio_write(uc_engine*, std::uint64_t offset, unsigned size, std::uint64_t value, void* user);
  static std::uint64_t area_mmio_read(uc_engine*, std::uint64_t offset, unsigned size, void* user);
  static void area_mmio_write(uc_engine*, std::uint64_t offset, unsigned size, std::uint64_t value, void* user);

  void map_mmio(std::uint32_t base, std::uint32_t size, uc_cb_mmio_read_t rd, uc_cb_mmio_write_t wr);

  void check(uc_err e, const char* what) const;

  void build_memory_map();

  // Unicorn 2.0 takes a slow path on every store to its RAM (a search for
  // translated code to drop, with a tree allocated and freed each time),
  // about three times what a read or write through a callback costs, and
  // the firmware writes its stack and data about as often as it reads them.
  // So every page of SRAM is Unicorn's RAM on `sram`, which its loads read
  // at once, but the pages that hold no code are protected against writes:
  // a store there comes to sram_store_hook, which makes it on `sram`, and
  // Unicorn drops its own. The pages where the image places functions stay
  // writable RAM, so that a store there drops the code translated from them.
  void map_sram();

  // ---- exceptions ----
  unsigned level_of(unsigned n) const;
  // Priority as a number that orders NMI and HardFault above level 0.
  int priority_of(unsigned n) const;
  int execution_priority() const;
  // Pending system exceptions, one bit per exception number.
  std::uint32_t system_pending() const {
    return (board.interrupts().systick_pending() ? 1u << kSysTick : 0) | (svc_pending ? 1u << kSvCall : 0);
  }
  bool anything_pending() const { return board.interrupts().pending_enabled() != 0 || system_pending() != 0; }
  // The pending exception that would preempt now, or 0.
  unsigned preempting() const;

  void acknowledge(unsigned n);

  // Time goes on; a model that failed inside (a flash image that cannot be
  // written) ends the run once the core has stopped.
  void charge(Cycles c) {
    board.spend(c);
    if (board.failed()) [[unlikely]]
      stop(Why::Failure);
  }

  void charge_vector_fetch(std::uint32_t at);

  // A vector without the Thumb bit (a cleared entry among them) is a hard
  // fault on ARMv6-M, which the core reports before it stacks anything.
  bool vector_ok(unsigned n);

  // Starts the handler of exception n; the frame is already stacked.
  // Unicorn takes bit 0 of a PC written as the Thumb state, the only one
  // of the core: the vector's is set.
  bool start_handler(unsigned n, std::uint32_t lr);

  // Stacks the frame, `return_address` in it, and starts the handler.
  bool enter(unsigned n, std::uint32_t return_address);

  bool leave(std::uint32_t value);

  // ---- hooks ----
  [[gnu::always_inline]] const Block* block_at(std::uint32_t address, std::uint32_t size);
  // A block seen for the first time, or one of another size at the same
  // address (code that changed in SRAM): priced from its bytes.
  [[gnu::noinline]] const Block& price(std::uint32_t& index, std::uint32_t address, std::uint32_t size);

  // The block hook's rare cases, in this order: a stop already asked for,
  // the flash busy, the run's end, loop()'s entry, an exception to take.
  // False when the block does not run now.
  [[gnu::noinline]] bool may_run(std::uint32_t address);

  [[gnu::always_inline]] void on_block(std::uint32_t address, std::uint32_t size);

  static void block_hook(uc_engine*, std::uint64_t address, std::uint32_t size, void* user);

  static void interrupt_hook(uc_engine*, std::uint32_t intno, void* user);

  // A store to a write-protected page of SRAM (see map_sram); hooked on
  // SRAM's addresses alone, ahead of invalid_hook.
  static bool sram_store_hook(uc_engine*, uc_mem_type, std::uint64_t address, int size, std::int64_t value, void* user);

  static bool invalid_hook(uc_engine*, uc_mem_type type, std::uint64_t address, int, std::int64_t, void* user);

  // ---- reset ----
  // The board resets (a watchdog, a power cut): the core starts again from
  // its reset vector once Unicorn has stopped.
  void on_board_reset(ResetCause cause);
  bool power_on = false;

  void reset_core();
  bool reset_vector_ok = false;

  // Where the image's vector table lies: its lowest flash address (the
  // table is the first thing an image places).
  std::uint32_t entry_table = 0;
  void find_entry_table();
  // A bootloader jumps to the image with interrupts masked (PRIMASK set),
  // VTOR still at its own table (0) and whatever it left in the NVIC: here
  // a request of SERCOM0's line, enabled and pending, that the image serves
  // with no handler of its own.
  static constexpr unsigned kStrayLine = 8;
  void bootloader_entry();
};

}  // namespace board::sim::cpu
