#!/usr/bin/python3
"""Checks of the cycle counting: the instruction table on encodings whose
cost is known, and whole runs of small hand-counted programs on the
emulator (taken and not-taken branches, calls, the I/O port)."""

import pathlib
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, str(pathlib.Path(__file__).parent))

import emulator  # noqa: E402
import thumb_timing  # noqa: E402


class InstructionTable(unittest.TestCase):
    def test_costs_of_encodings(self):
        cases = [
            # (first halfword, second halfword, cycles, conditional, what)
            (0x2001, 0, 1, False, "movs r0, #1"),
            (0x4348, 0, 1, False, "muls r0, r1, r0"),
            (0x4687, 0, 2, False, "mov pc, r0"),
            (0x4468, 0, 1, False, "add r0, sp"),
            (0x4770, 0, 2, False, "bx lr"),
            (0x4798, 0, 2, False, "blx r3"),
            (0x6808, 0, 2, False, "ldr r0, [r1]"),
            (0x4b01, 0, 2, False, "ldr r3, [pc, #4]"),
            (0x8008, 0, 2, False, "strh r0, [r1]"),
            (0x9001, 0, 2, False, "str r0, [sp, #4]"),
            (0xb510, 0, 3, False, "push {r4, lr}"),
            (0xbc30, 0, 3, False, "pop {r4, r5}"),
            (0xbd70, 0, 6, False, "pop {r4, r5, r6, pc}"),
            (0xc907, 0, 4, False, "ldmia r1!, {r0, r1, r2}"),
            (0xd0fe, 0, 1, True, "beq.n (1 more when taken)"),
            (0xe7fe, 0, 2, False, "b.n"),
            (0xf000, 0xf800, 3, False, "bl"),
            (0xb672, 0, 1, False, "cpsid i"),
            (0xb662, 0, 1, False, "cpsie i"),
            (0xb082, 0, 1, False, "sub sp, #8"),
            (0xb2c0, 0, 1, False, "uxtb r0, r0"),
            (0xf3bf, 0x8f5f, 4, False, "dmb"),
        ]
        for h1, h2, cycles, conditional, what in cases:
            with self.subTest(what):
                c = thumb_timing.cost(h1, h2)
                self.assertEqual((c.cycles, c.conditional), (cycles, conditional))

    def test_rejects_what_armv6m_lacks(self):
        # cbz r0 (ARMv7-M only) and a 32-bit data-processing instruction.
        for h1, h2 in ((0xb100, 0), (0xf04f, 0x0001)):
            with self.subTest(f"{h1:#06x}"), self.assertRaises(ValueError):
                thumb_timing.cost(h1, h2)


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
  pop {r4, pc}          @ 4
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
  pop {pc}              @ 3
  .ltorg
  .size call_and_port, . - call_and_port
"""


def count_to(n):
    return 3 + 1 + 2 * n + 2 * (n - 1) + 1 + 1 + 2 + 2 + 4


class HandCountedRuns(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        folder = pathlib.Path(cls.tmp.name)
        (folder / "p.s").write_text(PROGRAM)
        subprocess.run(["arm-none-eabi-as", "-mcpu=cortex-m0plus", "-o", folder / "p.o", folder / "p.s"],
                       check=True)
        subprocess.run(["arm-none-eabi-ld", "-Ttext=0x100", "-e", "count_to", "-o", folder / "p.elf",
                        folder / "p.o"], check=True)
        cls.machine = emulator.Machine(emulator.Image(folder / "p.elf"))

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def test_loop_counts_taken_and_not_taken_branches(self):
        for n in (1, 2, 7):
            with self.subTest(n=n):
                run = self.machine.call("count_to", n)
                self.assertEqual(run.cycles, count_to(n))
                self.assertEqual(self.machine.read(0x20000000, 4), n * n)

    def test_call_and_io_port(self):
        run = self.machine.call("call_and_port")
        self.assertEqual(run.cycles, 2 + 1 + 3 + count_to(2) + 2 + 1 + 3)

    def test_excluded_routine_is_counted_apart(self):
        run = self.machine.call("call_and_port", exclude=("count_to",))
        self.assertEqual((run.cycles, run.excluded_cycles), (2 + 1 + 3 + 2 + 1 + 3, count_to(2)))

    def test_window_from_a_return_to_a_store(self):
        window = emulator.Window(after_return_of="count_to", until_store_to=0x60000000)
        run = self.machine.call("call_and_port", window=window)
        self.assertTrue(window.closed)
        self.assertEqual(run.cycles, 2 + 1)

    def test_same_run_same_count(self):
        self.assertEqual(self.machine.call("count_to", 5).cycles, self.machine.call("count_to", 5).cycles)


if __name__ == "__main__":
    unittest.main()
