"""Where the image masks interrupts, from its disassembly.

A function masks where it executes CPSID i or writes PRIMASK (MSR). One
that masks and returns with interrupts still masked (the board's
noInterrupts(), unless inlined) is a wrapper: the functions that call it
are where the masking happens. The benchmark measures the span of each of
these sites (emulator.Masked) and fails on a site it never ran.
"""

from __future__ import annotations

import dataclasses
import pathlib
import re
import subprocess

FUNCTION = re.compile(r"^([0-9a-f]+) <(.+)>:$")
INSTRUCTION = re.compile(r"^\s*[0-9a-f]+:\s+(\S+)\s*(.*)$")
CALL = re.compile(r"^[0-9a-f]+ <([^+>]+)>")


@dataclasses.dataclass
class Sites:
    functions: list[str]   # where interrupts are masked, by symbol
    wrappers: set[str]     # functions that only mask, whose callers are the sites

    def site(self, function: str | None, caller: str | None) -> str | None:
        """The site a masked span belongs to."""
        return caller if function in self.wrappers else function


def sites(elf: pathlib.Path) -> Sites:
    masks: dict[str, bool] = {}     # function -> also unmasks
    calls: dict[str, set[str]] = {}
    function = None
    for line in subprocess.run(["arm-none-eabi-objdump", "-d", "--no-show-raw-insn", str(elf)], check=True,
                               capture_output=True, text=True).stdout.splitlines():
        if m := FUNCTION.match(line):
            function = m.group(2)
            continue
        m = INSTRUCTION.match(line)
        if function is None or not m:
            continue
        mnemonic, operands = m.group(1), m.group(2).lower()
        if mnemonic == "cpsid" or mnemonic == "msr" and operands.startswith("primask"):
            masks.setdefault(function, False)
        if mnemonic == "cpsie" or mnemonic == "msr" and operands.startswith("primask"):
            if function in masks:
                masks[function] = True
        if mnemonic == "bl" and (c := CALL.match(m.group(2))):
            calls.setdefault(c.group(1), set()).add(function)
    wrappers = {f for f, unmasks in masks.items() if not unmasks}
    found = {f for f, unmasks in masks.items() if unmasks}
    for wrapper in wrappers:
        found |= calls.get(wrapper, set())
    return Sites(sorted(found), wrappers)
