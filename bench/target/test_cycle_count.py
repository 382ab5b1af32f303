#!/usr/bin/python3
"""Checks of the cycle counting: whole runs of small hand-counted programs
on korvalt-cycles (taken and not-taken branches, calls, the I/O port, flash
fetches and loads, code in SRAM, the cache's hits, misses and conflicts,
peripheral accesses, instructions ARMv6-M lacks), and the cycle table's
reader on malformed tables. The expected figures are counted by hand from
the manual's figures, written out here, not taken from the table the code
reads; the cost of each encoding is checked with the pricing itself
(tests/image_core_test.cpp)."""

import pathlib
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, str(pathlib.Path(__file__).parent))

import emulator  # noqa: E402
import masking  # noqa: E402


PROGRAM = r"""
  .syntax unified
  .thumb
  .text
  .global count_to
  .type count_to, %function
  .thumb_func
count_to:               @ r0 = n >= 1: counts r4 up to n, stores n * n
  push {r4, lr}         @ 3
  movs r4, #0           @ 1
1:
  adds r4, r4, #1       @ 1 per round
  cmp r4, r0            @ 1 per round
  bne 1b                @ 2 taken, 1 on the last round
  muls r4, r0, r4       @ 1
  ldr r1, =0x20000000   @ 2
  str r4, [r1]          @ 2
  pop {r4, pc}          @ 5
  .ltorg
  .size count_to, . - count_to

  .global call_and_port
  .type call_and_port, %function
  .thumb_func
call_and_port:
  push {lr}             @ 2
  movs r0, #2           @ 1
  bl count_to           @ 3, then count_to with n = 2
  ldr r1, =0x60000000   @ 2
  str r0, [r1]          @ 1: the single-cycle I/O port
  pop {pc}              @ 4
  .ltorg
  .size call_and_port, . - call_and_port

  .global conflict
  .type conflict, %function
  .balign 64
  .thumb_func
conflict:               @ r0 = rounds >= 1 of a call of `far`, whose line
  push {lr}             @ 2   shares the cache index of the loop's call
  ldr r2, =0x42002000   @ 2
1:
  bl far                @ 3
  subs r0, r0, #1       @ 1
  bne 1b                @ 2 taken, 1 on the last round
  str r0, [r2]          @ 2: through the peripheral bridge
  pop {pc}              @ 4
  .ltorg
  .size conflict, . - conflict

  .type far, %function
  .balign 64
  .thumb_func
far:
  bx lr                 @ 2
  .size far, . - far

  .global spin
  .type spin, %function
  .balign 4
  .thumb_func
spin:                   @ r0 = rounds >= 1; the branch is in its target's word
1:
  subs r0, r0, #1       @ 1
  bne 1b                @ 2 taken, 1 on the last round
  bx lr                 @ 2
  .size spin, . - spin

  .global masked
  .type masked, %function
  .balign 4
  .thumb_func
masked:                 @ two masked spans, the second across a word and a line
  cpsid i               @ 1
  movs r1, #1           @ 1
  adds r1, r1, #1       @ 1
  cpsie i               @ 1
  movs r0, #1           @ 1
  msr primask, r0       @ 3
  nop                   @ 1
  movs r0, #0           @ 1
  msr primask, r0       @ 3
  bx lr                 @ 2
  .size masked, . - masked

  .type mask, %function
  .thumb_func
mask:                   @ masks and returns masked: a wrapper
  cpsid i
  bx lr
  .size mask, . - mask

  .type unmask, %function
  .thumb_func
unmask:
  cpsie i
  bx lr
  .size unmask, . - unmask

  .global through_wrappers
  .type through_wrappers, %function
  .thumb_func
through_wrappers:
  push {lr}
  bl mask
  bl unmask
  pop {pc}
  .size through_wrappers, . - through_wrappers

  .global poll
  .type poll, %function
  .thumb_func
poll:                   @ r0 = a peripheral register, r1 = the most reads:
  movs r2, #0           @ reads it until 0, returns the reads
1:
  adds r2, r2, #1
  ldr r3, [r0]
  cmp r3, #0
  beq 2f
  cmp r2, r1
  bne 1b
2:
  movs r0, r2
  bx lr
  .size poll, . - poll

  .global cbz_armv7m
  .type cbz_armv7m, %function
  .thumb_func
cbz_armv7m:             @ cbz r0, 1f: ARMv7-M only
  .short 0xb100
  bx lr
  .size cbz_armv7m, . - cbz_armv7m

  .global mov_wide
  .type mov_wide, %function
  .thumb_func
mov_wide:               @ mov.w r0, #1: 32-bit data processing, ARMv7-M only
  .short 0xf04f, 0x0001
  bx lr
  .size mov_wide, . - mov_wide
"""

# Where the hand counts below need the code: 32-bit words, 8-byte cache
# lines, 8 lines, direct-mapped (index = address / 8 mod 8).
LAYOUT = {"count_to": 0x100, "call_and_port": 0x118, "conflict": 0x140, "far": 0x180, "spin": 0x184, "masked": 0x18c}


def count_to(n):
    """Zero-wait cycles, flash accesses, cache misses of count_to(n)."""
    cycles = 3 + 1 + 2 * n + 2 * (n - 1) + 1 + 1 + 2 + 2 + 5
    # Words 0x100; 0x104 and 0x108 each round (the loop's branch refills);
    # 0x10c, 0x110; the literal at 0x114.
    flash = 1 + 2 * n + 1 + 1 + 1
    # Lines 0x100 (0x104 in it), 0x108 (0x10c in it), 0x110 (the literal in it).
    return cycles, flash, 3


def call_and_port():
    cycles, flash, misses = count_to(2)
    # Words 0x118, 0x11c (the BL), 0x120 after the return, 0x124, the literal
    # at 0x128; lines 0x118 (0x11c in it), 0x120 (0x124 in it), 0x128.
    return 2 + 1 + 3 + cycles + 2 + 1 + 4, 2 + flash + 3, misses + 3


def conflict(rounds):
    cycles = 2 + 2 + rounds * (3 + 2 + 1) + 2 * (rounds - 1) + 1 + 2 + 4
    # Words 0x140, the literal at 0x150; each round 0x144, 0x180, 0x148;
    # 0x14c after the loop. `far` (0x180) evicts the line of 0x140/0x144,
    # which the next round's call loads again and evicts `far` in turn.
    flash = 1 + 1 + 3 * rounds + 1
    misses = 1 + 1 + 2 * rounds
    return cycles, flash, misses


def spin(rounds):
    # Word 0x184, again after every taken branch, then 0x188; lines 0x180, 0x188.
    return rounds + 2 * (rounds - 1) + 1 + 2, 1 + (rounds - 1) + 1, 2


ELF = None


def setUpModule():
    global TMP, ELF
    TMP = tempfile.TemporaryDirectory()
    folder = pathlib.Path(TMP.name)
    (folder / "p.s").write_text(PROGRAM)
    subprocess.run(["arm-none-eabi-as", "-mcpu=cortex-m0plus", "-o", folder / "p.o", folder / "p.s"], check=True)
    ELF = folder / "p.elf"
    subprocess.run(["arm-none-eabi-ld", "-Ttext=0x100", "-e", "count_to", "-o", ELF, folder / "p.o"], check=True)


def tearDownModule():
    TMP.cleanup()


class HandCountedRuns(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.machine = emulator.Machine(emulator.Image(ELF))
        # The geometry the hand counts assume, whatever the table says.
        cls.machine.use_cache(lines=8, line_bytes=8)

    def counted(self, run):
        c = run.counts
        return c.cycles, c.flash_accesses, c.cache_misses

    def test_layout_of_the_hand_counts(self):
        for name, address in LAYOUT.items():
            with self.subTest(name):
                self.assertEqual(self.machine.address(name) & ~1, address)

    def test_loop_counts_taken_and_not_taken_branches_and_fetches(self):
        for n in (1, 2, 7):
            with self.subTest(n=n):
                run = self.machine.call("count_to", n)
                self.assertEqual(self.counted(run), count_to(n))
                self.assertEqual(self.machine.read(0x20000000, 4), n * n)

    def test_branch_into_the_word_fetched_fetches_it_again(self):
        for rounds in (1, 4):
            with self.subTest(rounds=rounds):
                self.assertEqual(self.counted(self.machine.call("spin", rounds)), spin(rounds))

    def test_masked_spans(self):
        run = self.machine.call("masked")
        spans = [(m.function, (m.counts.cycles, m.counts.flash_accesses, m.counts.cache_misses))
                 for m in run.masked]
        # From after the masking instruction to the unmasking one included:
        # movs, adds, cpsie with the word 0x190 (a new line); nop, movs, msr
        # with the words 0x19c (in the line of 0x198) and 0x1a0 (a new line).
        self.assertEqual(spans, [("masked", (3, 1, 1)), ("masked", (5, 2, 1))])

    def test_span_through_wrappers_and_stop_at_its_end(self):
        run = self.machine.call("through_wrappers", until_unmasked=True)
        self.assertEqual([(m.function, m.caller) for m in run.masked], [("mask", "through_wrappers")])
        # bx lr of mask (2), then bl unmask (3) and its cpsie (1).
        self.assertEqual(run.masked[0].counts.cycles, 2 + 3 + 1)

    def test_peripheral_read_effect(self):
        flag = 0x42000C18
        self.machine.reset()
        self.machine.write(flag, 1, 4)
        self.machine.on_read(flag, flag, 0, 4)  # the hardware clears the flag as it is read
        run = self.machine.call("poll", flag, 3)
        self.assertEqual((run.result, run.counts.peripheral_accesses), (1, 1), "cleared before the read's value")
        self.machine.reset()
        self.machine.write(flag, 1, 4)
        run = self.machine.call("poll", flag, 3)
        self.assertEqual((run.result, run.counts.peripheral_accesses), (3, 3), "effects last until the next reset")

    def test_code_in_sram_fetches_without_waiting(self):
        code = self.machine.read_bytes(LAYOUT["spin"], 8)
        self.machine.write_bytes(emulator.SRAM[0] + 0x100, code)
        for rounds in (1, 4):
            with self.subTest(rounds=rounds):
                run = self.machine.call(emulator.SRAM[0] + 0x100, rounds)
                self.assertEqual(self.counted(run), (spin(rounds)[0], 0, 0))

    def test_instruction_armv6m_lacks_fails_the_run(self):
        for routine in ("cbz_armv7m", "mov_wide"):
            with self.subTest(routine), self.assertRaisesRegex(RuntimeError, "not an ARMv6-M instruction"):
                self.machine.call(routine)

    def test_call_and_io_port(self):
        run = self.machine.call("call_and_port")
        self.assertEqual(self.counted(run), call_and_port())
        self.assertEqual(run.counts.peripheral_accesses, 0, "the I/O port is not behind a bridge")

    def test_cache_conflict_and_peripheral_store(self):
        for rounds in (1, 3):
            with self.subTest(rounds=rounds):
                run = self.machine.call("conflict", rounds)
                self.assertEqual(self.counted(run), conflict(rounds))
                self.assertEqual(run.counts.peripheral_accesses, 1)

    def test_three_pricings(self):
        cycles, flash, misses = conflict(3)
        counts = self.machine.call("conflict", 3).counts
        wait = emulator.table()["flash_wait_states"]
        self.assertEqual([counts.priced(p) for p in emulator.PRICINGS],
                         [cycles + wait * misses, cycles, cycles + wait * flash])

    def test_excluded_routine_is_counted_apart(self):
        run = self.machine.call("call_and_port", exclude=("count_to",))
        whole, inner = call_and_port(), count_to(2)
        self.assertEqual(self.counted(run), tuple(a - b for a, b in zip(whole, inner)))
        self.assertEqual((run.excluded.cycles, run.excluded.flash_accesses, run.excluded.cache_misses), inner)

    def test_window_from_a_return_to_a_store(self):
        window = emulator.Window(after_return_of="count_to", until_store_to=0x60000000)
        run = self.machine.call("call_and_port", window=window)
        self.assertTrue(window.closed)
        # ldr (the fetch of 0x120 after the return, a miss, and the literal,
        # a miss) and the store through the I/O port.
        self.assertEqual(self.counted(run), (2 + 1, 2, 2))

    def test_each_run_starts_with_a_cold_cache(self):
        self.assertEqual(self.counted(self.machine.call("count_to", 5)),
                         self.counted(self.machine.call("count_to", 5)))


class MaskingSites(unittest.TestCase):
    def test_sites_are_the_maskers_and_the_callers_of_wrappers(self):
        found = masking.sites(ELF)
        self.assertEqual((found.functions, found.wrappers), (["masked", "through_wrappers"], {"mask"}))
        self.assertEqual(found.site("mask", "through_wrappers"), "through_wrappers")
        self.assertEqual(found.site("masked", None), "masked")


class Table(unittest.TestCase):
    ROOT = pathlib.Path(__file__).resolve().parents[2]

    def check(self, table: pathlib.Path) -> subprocess.CompletedProcess:
        return subprocess.run(["cmake", f"-DTABLE={table}", "-P", self.ROOT / "cmake" / "core_cycles_table.cmake"],
                              capture_output=True, text=True)

    def test_the_table_is_read(self):
        result = self.check(self.ROOT / "board" / "cortex_m0plus_cycles.tsv")
        self.assertEqual(result.returncode, 0, result.stderr)

    def test_malformed_rows_are_refused(self):
        header = "row\tcycles\tper_register\tsource\n"
        cases = {
            "missing source": header + "alu\t1\t0\n",
            "cycles not a number": header + "alu\tone\t0\tTRM [C]\n",
            "row twice": header + "alu\t1\t0\tTRM [C]\nalu\t1\t0\tTRM [C]\n",
            "wrong columns": "row\tcycles\tsource\nalu\t1\tTRM [C]\n",
            "source untagged": header + "alu\t1\t0\tTRM\n",
        }
        with tempfile.TemporaryDirectory() as folder:
            for what, text in cases.items():
                with self.subTest(what):
                    path = pathlib.Path(folder) / "t.tsv"
                    path.write_text("# comment\n" + text)
                    result = self.check(path)
                    self.assertNotEqual(result.returncode, 0, what)
                    self.assertIn("t.tsv", result.stderr)


if __name__ == "__main__":
    unittest.main()
