// The instruction-level core on small images, each showing one behaviour:
// cycle pricing from the Cortex-M0+ table, exception stacking, priorities
// with PRIMASK, tail-chaining and preemption, the faults that stop a run,
// and the flash holding the core's fetches while it erases.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "board/sim/peripherals/chip.h"
#include "board/sim/core/cortex_m0plus.h"
#include "board/sim/core/elf_image.h"
#include "board/sim/core/thumb_pricing.h"
#include "board/sim/host/virtual_board.h"

namespace board::sim::cpu {
namespace {

// Loads one test image by name and wires a board, a chip and a core around it, powered on and
// ready to run. The members are built in the order they are declared, whatever the initialiser
// list says, so image and board must stay ahead of the chip and core that are constructed from
// them.
struct Bench {
  explicit Bench(const std::string& name)
      : image(ElfImage::read(std::string(KORVALT_CORE_IMAGES) + "/" + name + ".elf")),
        chip(board), core(board, chip, image) {
    // One global pointer serves the whole process, so two benches must not be alive together: the
    // first to be destroyed would clear the pointer under the other.
    detail::current_board = &board;
    board.reset(ResetCause::PowerOn);
  }
  ~Bench() { detail::current_board = nullptr; }
  // A missing symbol yields 0, which would satisfy a check such as broken == 0. The expectation on
  // the symbol is what makes the test fail then, and being non-fatal it lets the caller carry on.
  std::uint32_t ram_word(const char* symbol) {
    const auto s = image.symbol(symbol);
    EXPECT_TRUE(s.has_value()) << symbol;
    std::uint32_t v = 0;
    if (s) core.read_memory(s->address, &v, 4);
    return v;
  }
  ElfImage image;
  VirtualBoard board;
  Chip chip;
  CortexM0Plus core;
};

TEST(ThumbPricing, InstructionsCostWhatTheCycleTableSays) {
  // The second halfword is 0 for the 16-bit encodings and matters only to the 4-byte ones.
  // Multi-register costs follow the register count: push {r4-r7, lr} moves five, 1 + 5 = 6, while
  // a pop that loads PC pays 3 + N, so pop {r4, pc} is 3 + 2 = 5.
  struct Case {
    std::uint16_t first, second;
    unsigned cycles, size;
    const char* what;
  } cases[] = {
      {0x2064, 0, 1, 2, "movs r0, #100"},
      {0x4348, 0, 1, 2, "muls r0, r1"},
      {0x6801, 0, 2, 2, "ldr r1, [r0]"},
      {0x4801, 0, 2, 2, "ldr r0, [pc, #4]"},
      {0xB5F0, 0, 6, 2, "push {r4-r7, lr}"},
      {0xBD10, 0, 5, 2, "pop {r4, pc}"},
      {0xBC30, 0, 3, 2, "pop {r4, r5}"},
      {0xC80F, 0, 5, 2, "ldmia r0!, {r0-r3}"},
      {0xD1FD, 0, 1, 2, "bne (not taken)"},
      {0xE7FE, 0, 2, 2, "b ."},
      {0x4770, 0, 2, 2, "bx lr"},
      {0x4687, 0, 2, 2, "mov pc, r0"},
      {0xF000, 0xF800, 3, 4, "bl"},
      {0xF3EF, 0x8010, 3, 4, "mrs r0, primask"},
      {0xF380, 0x8810, 3, 4, "msr primask, r0"},
      {0xF3BF, 0x8F5F, 3, 4, "dmb"},
      {0xF3BF, 0x8F6F, 3, 4, "isb"},
      {0x4468, 0, 1, 2, "add r0, sp"},
      {0x4798, 0, 2, 2, "blx r3"},
      {0x8008, 0, 2, 2, "strh r0, [r1]"},
      {0x9001, 0, 2, 2, "str r0, [sp, #4]"},
      {0xB510, 0, 3, 2, "push {r4, lr}"},
      {0xBD70, 0, 7, 2, "pop {r4, r5, r6, pc}: 3 + N, PC in N"},
      {0xBD00, 0, 4, 2, "pop {pc}"},
      {0xC907, 0, 4, 2, "ldmia r1!, {r0, r1, r2}"},
      {0xB672, 0, 1, 2, "cpsid i"},
      {0xB662, 0, 1, 2, "cpsie i"},
      {0xB082, 0, 1, 2, "sub sp, #8"},
      {0xB2C0, 0, 1, 2, "uxtb r0, r0"},
  };
  for (const auto& c : cases) {
    const InstructionPrice p = price_instruction(c.first, c.second, 0x100);
    EXPECT_EQ(p.cycles, c.cycles) << c.what;
    EXPECT_EQ(p.size, c.size) << c.what;
  }
  // The price of bne above is for falling through; a taken one costs this much more, 1 + 1 = 2.
  EXPECT_EQ(taken_branch_extra(), 1u);
  // The halfword-aligned address is chosen to exercise the rounding: 0x102 + 4 = 0x106, down to
  // 0x104, plus the offset 4 gives 0x108. Without rounding it would be 0x10A.
  EXPECT_EQ(price_instruction(0x4801, 0, 0x102).literal_address, 0x108u) << "from Align(pc + 4, 4)";
}

TEST(ThumbPricing, KnowsWhatArmv6mLacks) {
  // Near twins sit on both sides of the line. bl and b.w share the first halfword 0xF000 and
  // differ only in the second, so both halves must be decoded; cpsid i and cpsid f differ in the
  // low bits alone.
  struct Case {
    std::uint16_t first, second;
    bool armv6m;
    const char* what;
  } cases[] = {
      {0xF000, 0xF800, true, "bl"},          {0xF380, 0x8810, true, "msr primask, r0"},
      {0xF3BF, 0x8F4F, true, "dsb"},         {0xB672, 0, true, "cpsid i"},
      {0xBA08, 0, true, "rev r0, r1"},       {0xBE00, 0, true, "bkpt"},
      {0xBF00, 0, true, "nop"},              {0xDE00, 0, true, "udf: ARMv6-M's, it faults"},
      {0xB100, 0, false, "cbz r0"},          {0xB900, 0, false, "cbnz r0"},
      {0xB671, 0, false, "cpsid f"},         {0xF04F, 0x0001, false, "mov.w r0, #1"},
      {0xF000, 0xB800, false, "b.w"},
  };
  for (const auto& c : cases) EXPECT_EQ(is_armv6m(c.first, c.second), c.armv6m) << c.what;
  EXPECT_TRUE(price_instruction(0xD0FE, 0, 0x100).conditional_branch) << "beq";
  EXPECT_FALSE(price_instruction(0xE7FE, 0, 0x100).conditional_branch) << "b";
}

TEST(ThumbPricing, BlockCountsEachFetchedWordAndLiteralOnce) {
  // movs; movs; ldr r0, [pc, #0] (literal at 0x108); b .  at 0x100..0x107
  const std::uint8_t code[] = {0x00, 0x20, 0x01, 0x21, 0x00, 0x48, 0xFE, 0xE7};
  // The ldr sits at 0x104, so its literal is at 0x108, straight after the block. The predicate
  // accepts both the code and that address, which is why the literal is counted with the two
  // instruction words.
  const BlockPrice b = price_block(0x100, code, [](std::uint32_t a) { return a < 0x20000; });
  EXPECT_EQ(b.cycles, 1u + 1 + 2 + 2);
  EXPECT_EQ(b.accesses, 3u) << "two instruction words and the literal";
  EXPECT_EQ(b.lines, (std::vector<std::uint32_t>{0x100 / 8, 0x108 / 8}));
  FlashCache cache;
  // The call also fills the cache, so the order of these two checks matters.
  EXPECT_EQ(cache.misses(b), 2u);
  EXPECT_EQ(cache.misses(b), 0u) << "both lines now held";
}

TEST(ImageCore, CountedLoopTakesItsTableCycles) {
  Bench b("countdown");
  // An image that ends on a breakpoint reports Stop::Fault like any real fault, so the reason has
  // to be checked as well. The time is exact: 3 + 198 + 99 + 1 = 301.
  EXPECT_EQ(b.core.run(from_seconds(1)), CortexM0Plus::Stop::Fault);
  // movs + subs + bne, 99 more turns of subs + bne, 99 of them taken, bkpt.
  EXPECT_EQ(b.core.fault()->time, 3u + 99 * 2 + 99 * 1 + 1);
  EXPECT_NE(b.core.fault()->line().find("breakpoint"), std::string::npos);
}

TEST(ImageCore, InterruptedCodeGetsItsRegistersAndFlagsBack) {
  Bench b("stacking");
  EXPECT_EQ(b.core.run(from_seconds(0.01)), CortexM0Plus::Stop::Time);
  EXPECT_EQ(b.ram_word("broken"), 0u);
  // 80000 cycles at a SysTick period of 100 CPU clocks, the CPU at 4 MHz
  // as after reset (the images set no clock): 200 cycles of 8 MHz.
  EXPECT_NEAR(b.ram_word("ticks"), 400, 1);
  EXPECT_GT(b.ram_word("turns"), 1000u);
  // Equality is possible here, unlike the tick count's margin of one for phase, because both sides
  // count the same entries; an exception from another source would break it.
  EXPECT_EQ(b.core.exceptions_taken(), b.ram_word("ticks"));
}

TEST(ImageCore, PrimaskHoldsThenPriorityOrdersTailChainsAndPreempts) {
  Bench b("nesting");
  EXPECT_EQ(b.core.run(from_seconds(0.01)), CortexM0Plus::Stop::Fault) << "ends on its breakpoint";
  const auto order = b.image.symbol("order");
  // Fatal on purpose, since the next lines dereference the symbol.
  ASSERT_TRUE(order);
  std::uint8_t marks[7] = {};
  b.core.read_memory(order->address, marks, sizeof marks);
  // Six marks are expected and the seventh byte must still be 0, so a handler that ran once too
  // often and left a further mark would fail the comparison.
  const std::uint8_t expected[7] = {0xAA, 0x11, 0x10, 0x11, 0x20, 0xBB, 0};
  EXPECT_EQ(std::memcmp(marks, expected, sizeof marks), 0)
      << std::hex << +marks[0] << ' ' << +marks[1] << ' ' << +marks[2] << ' ' << +marks[3] << ' ' << +marks[4] << ' '
      << +marks[5];
  EXPECT_EQ(b.core.exceptions_taken(), 3u);
  EXPECT_EQ(b.core.tail_chains(), 1u) << "IRQ0 starts on IRQ1's frame";
}

// An image linked above 0 is entered as a bootloader's jump leaves the
// chip: SP and PC from its own table, interrupts masked, VTOR still at the
// bootloader's table, and a stray request (SERCOM0's line) enabled and
// pending.
TEST(ImageCore, AnImageBehindABootloaderIsEnteredAsTheBootloaderLeavesTheChip) {
  Bench b("boot_entry");
  EXPECT_EQ(b.core.run(from_seconds(0.01)), CortexM0Plus::Stop::Fault) << "ends on its breakpoint";
  EXPECT_EQ(b.ram_word("primask_at_entry"), 1u);
  // Compared as a whole word, 0x100, so any other line found enabled would fail too; the pending
  // word is held to the same.
  EXPECT_EQ(b.ram_word("enabled_at_entry"), 1u << 8);
  EXPECT_EQ(b.ram_word("pending_at_entry"), 1u << 8);
  EXPECT_EQ(b.ram_word("vtor_at_entry"), 0u);
  EXPECT_EQ(b.ram_word("sp_at_entry"), 0x20004000u) << "the image's own initial stack";
}

TEST(ImageCore, WaitForInterruptSleepsUntilTheNextInterrupt) {
  Bench b("sleep");
  EXPECT_EQ(b.core.run(from_seconds(0.01)), CortexM0Plus::Stop::Time);
  EXPECT_NEAR(b.ram_word("ticks"), 40, 1);  // 1000 CPU clocks at 4 MHz: 2000 cycles
  EXPECT_EQ(b.ram_word("wakes"), b.ram_word("ticks")) << "one wake-up per interrupt, no busy turns";
  // With about 40 wake-ups the bound allows some 25 blocks for each, setup included. A core that
  // kept turning instead of sleeping would run far past it.
  EXPECT_LT(b.core.blocks_run(), 1000u);
}

TEST(ImageCore, FaultsStopTheRunWithRegistersAndAddress) {
  // The meaning of the address depends on the fault. For the cleared vector it is the table slot,
  // 16 * 4 = 0x40; for the bus errors it is the data address. 0x1FFFEFE0 lies 0x20 below
  // 0x1FFFF000, the size of the eight-word frame that exception entry pushes.
  struct Case {
    const char* image;
    const char* reason;
    std::uint32_t address;
  } cases[] = {
      {"cleared_vector", "vector 16 (IRQ 0) is 0x00000000, not Thumb code", 0x40},
      {"bus_error", "bus error: read of unmapped memory", 0x50000010},
      {"stack_overflow", "stack outside SRAM while entering SysTick", 0x1FFFEFE0},
      {"sram_fetch", "instruction fetch from SRAM where the image places no function", 0x20000000},
      {"sram_stores", "bus error: write to flash", 0x100},
  };
  for (const auto& c : cases) {
    // Built afresh for each case and destroyed at the end of the turn, so no stopped core or
    // global board pointer carries over to the next.
    Bench b(c.image);
    EXPECT_EQ(b.core.run(from_seconds(1)), CortexM0Plus::Stop::Fault) << c.image;
    ASSERT_TRUE(b.core.fault()) << c.image;
    EXPECT_EQ(b.core.fault()->reason, c.reason) << c.image;
    EXPECT_EQ(b.core.fault()->address, c.address) << c.image;
    EXPECT_LT(b.core.fault()->time, from_seconds(0.001)) << c.image << ": stops at once, not at the time-out";
    EXPECT_EQ(b.core.run(from_seconds(2)), CortexM0Plus::Stop::Fault) << "a stopped core stays stopped";
  }
  Bench b("bus_error");
  b.core.run(from_seconds(1));
  EXPECT_NE(b.core.fault()->line().find("r4=00000042"), std::string::npos) << b.core.fault()->line();
  EXPECT_NE(b.core.fault()->line().find("(reset)"), std::string::npos) << b.core.fault()->line();
}

TEST(ImageCore, StoresToSramChangeTheirOwnBytesAtEachWidth) {
  Bench b("sram_stores");
  // The result is not checked here because this image ends on its deliberate write to flash, which
  // the fault table above covers.
  b.core.run(from_seconds(1));
  const auto words = b.image.symbol("words");
  ASSERT_TRUE(words);
  std::uint32_t w[3] = {};
  b.core.read_memory(words->address, w, sizeof w);
  // In memory order the bytes are 44 55 22 11, so the byte 0x55 at offset 1 and the halfword
  // 0x1122 at offset 2 each sit among neighbours that a store of the wrong width would have
  // overwritten.
  EXPECT_EQ(w[0], 0x11225544u) << std::hex << w[0];
  EXPECT_EQ(w[1], 0x66770000u) << std::hex << w[1];
  // Only the top byte is 0; the three below it keep their ones.
  EXPECT_EQ(w[2], 0x00FFFFFFu) << std::hex << w[2];
  ASSERT_TRUE(b.core.fault());
  EXPECT_EQ(b.core.fault()->registers[4], 0x55u) << "a byte read back";
  EXPECT_EQ(b.core.fault()->registers[5], 0x1122u) << "a halfword read back";
  EXPECT_EQ(b.core.fault()->registers[6], 0x66770000u) << "a word read back";
}

TEST(ImageCore, CodeInSramRunsWithoutFlashWaits) {
  Bench b("sram_code");
  EXPECT_EQ(b.core.run(from_seconds(1)), CortexM0Plus::Stop::Fault) << "ends on its breakpoint";
  const CoreFault& f = *b.core.fault();
  EXPECT_NE(f.reason.find("breakpoint"), std::string::npos) << f.line();
  EXPECT_EQ(f.function, "ram_loop");
  EXPECT_EQ(f.registers[2], 0u) << "the store on the code's page read back";
  // The loop alone: ldr, 999 turns of subs and a taken bne, the last not
  // taken. Each turn fetched from flash would wait 15 cycles more.
  const Cycles loop = 2 + 999 * 3 + 2;
  // The loop comes to 2 + 2997 + 2 = 3001 cycles. Waits of 15 cycles on 999 turns would add 14985,
  // far beyond the 1000 allowed below for the copy and the tail, so the margin cannot hide them.
  EXPECT_GT(f.time, loop);
  EXPECT_LT(f.time, loop + 1000) << "the copy in flash and the tail, no wait in the loop";
}

TEST(ImageCore, FetchesWaitWhileTheMainArrayErases) {
  Bench b("flash_hold");
  EXPECT_EQ(b.core.run(from_seconds(1)), CortexM0Plus::Stop::Fault);
  // The lower bound shows that execution was held for the erase, and the upper one leaves 100
  // cycles for all the rest of the image, too little for a second hold.
  EXPECT_GE(b.core.fault()->time, cycles(Timing::FlashRowErase));
  EXPECT_LT(b.core.fault()->time, cycles(Timing::FlashRowErase) + 100);
  EXPECT_EQ(b.chip.nvmctrl.counts().row_erases, 1u);
  EXPECT_EQ(b.core.fault()->registers[1], 0xFFFFFFFFu) << "the word read after the erase";
}

TEST(ImageCore, CodeRunsOnWhileTheRwweeSectionErasesAndOnlyReadsOfItWait) {
  Bench b("rwwee_runs");
  EXPECT_EQ(b.core.run(from_seconds(1)), CortexM0Plus::Stop::Fault);
  EXPECT_EQ(b.core.fault()->registers[2], 200u);
  // r3 holds the status as the image sampled it after its loop, so the order inside the image
  // matters: sampled after the waiting read, READY would no longer be 0.
  EXPECT_EQ(b.core.fault()->registers[3] & 1u, 0u) << "READY still 0 after the loop: the fetches did not wait";
  EXPECT_GE(b.core.fault()->time, cycles(Timing::FlashRowErase)) << "the read of the area waited";
  // Loop work that ran only after the erase would add to the total, and just 100 cycles are left
  // for it, so the loop has to overlap the erase.
  EXPECT_LT(b.core.fault()->time, cycles(Timing::FlashRowErase) + 100);
  EXPECT_EQ(b.core.fault()->registers[1], 0xFFFFFFFFu) << "the word read after the erase";
  EXPECT_EQ(b.chip.nvmctrl.counts().row_erases, 1u);
}

TEST(ImageCore, TheImagesAreaReachesTheFlashModelWhereverTheImagePutsIt) {
  Bench b("flash_moved");
  EXPECT_EQ(b.core.run(from_seconds(1)), CortexM0Plus::Stop::Fault) << "ends on its breakpoint";
  EXPECT_NE(b.core.fault()->reason.find("breakpoint"), std::string::npos) << b.core.fault()->line();
  // Exactly one erase and one page write show that the image's commands reached the controller,
  // and that none was repeated.
  EXPECT_EQ(b.chip.nvmctrl.counts().row_erases, 1u);
  EXPECT_EQ(b.chip.nvmctrl.counts().page_writes, 1u);
  // Read through the model at its own base, then compared with what the image loaded at its own
  // address: the two agree only if writes and reads are both carried over to the same place.
  EXPECT_EQ(b.chip.flash.read(b.chip.flash.base(), 4), 0x12345678u) << "the model's first word";
  EXPECT_EQ(b.core.fault()->registers[1], 0x12345678u) << "and what the image reads there";
}

}  // namespace
}  // namespace board::sim::cpu
