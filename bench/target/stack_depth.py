#!/usr/bin/python3
"""Worst stack depth of the measuring image.

Combines what the compiler knows with what the linker made:
- the .su files of -fstack-usage give each compiled function's frame;
- the .ci files of -fcallgraph-info give its calls, by symbol name;
- the disassembly of the linked ELF (arm-none-eabi-objdump) adds the calls
  and tail calls the compiler's graph does not show, and the frames of the
  library routines that have no .su file (libgcc, newlib-nano), taken as
  the sum of their PUSH and SUB SP instructions, an upper bound.

The deepest path starts at Reset_Handler; each interrupt that can preempt
it adds its exception frame and its own deepest path. Interrupts nest by
priority: a handler is only preempted by one of a more urgent level, so the
worst case takes, at each level, the deepest of its handlers.
"""

from __future__ import annotations

import argparse
import bisect
import dataclasses
import pathlib
import re
import subprocess
import sys

# Exception entry on ARMv6-M stacks eight words (r0-r3, r12, lr, pc, xPSR)
# and may pad by one word to keep the stack 8-byte aligned (CCR.STKALIGN is
# always 1 on this core).
EXCEPTION_FRAME_BYTES = 32 + 4

# The priority level (0 most urgent, 3 least) each handler is given where
# it is enabled: the watchdog's early warning 3 and the 1 ms tick 1 by the
# firmware; SysTick 2 and the serial and I2C SERCOMs 3 by the board layer.
# A handler in the image's vector table but not here is an error, so none
# is left out of the worst case.
INTERRUPT_LEVELS = {
    "WDT_Handler": 3,
    "SERCOM0_Handler": 3, "SERCOM1_Handler": 3, "SERCOM2_Handler": 3,
    "SERCOM3_Handler": 3, "SERCOM4_Handler": 3, "SERCOM5_Handler": 3,
    "SysTick_Handler": 2,
    "TC0_Handler": 1,
}
# Entries of the vector table that are not interrupts of the firmware.
NOT_INTERRUPTS = ("Reset_Handler", "Default_Handler", "HardFault_Handler", "NMI_Handler")

# Library helpers that branch through a register by design (switch tables);
# they call nothing.
REGISTER_BRANCH_LEAVES = re.compile(r"^__gnu_thumb1_case_")


@dataclasses.dataclass
class Function:
    name: str
    address: int
    size: int
    frame: int | None = None      # bytes; None until known
    frame_source: str = ""
    dynamic: bool = False         # the .su file says dynamic or bounded
    calls: set[str] = dataclasses.field(default_factory=set)
    indirect: bool = False
    ranges: list[tuple[int, int]] = dataclasses.field(default_factory=list)


@dataclasses.dataclass
class Path:
    depth: int
    chain: list[str]
    bounded: bool = True
    reason: str = ""


def run(*command: str) -> str:
    return subprocess.run(command, check=True, capture_output=True, text=True).stdout


def read_functions(elf: pathlib.Path) -> dict[str, Function]:
    """Functions by name. Two functions of internal linkage that share a name
    (in two files) are merged into one: the larger frame, every call."""
    functions: dict[str, Function] = {}
    for line in run("arm-none-eabi-nm", "-S", "--defined-only", str(elf)).splitlines():
        parts = line.split()
        if len(parts) != 4 or parts[2] not in "TtWw":
            continue
        address, size = int(parts[0], 16) & ~1, int(parts[1], 16)
        if size == 0:
            continue
        f = functions.setdefault(parts[3], Function(parts[3], address, size))
        f.ranges.append((address, address + size))
    return functions


def read_compiler_files(build: pathlib.Path, functions: dict[str, Function]) -> None:
    """Frames from .su, matched to symbols through the .ci nodes; calls from .ci."""
    frames = {}  # "file:line:col" -> (bytes, qualifier)
    for su in build.rglob("*.su"):
        for line in su.read_text().splitlines():
            where_name, size, qualifier = line.rsplit("\t", 2)
            where = ":".join(where_name.split(":", 3)[:3])
            frames[where] = (int(size), qualifier)
    def symbol(title: str) -> str:
        # Functions of internal linkage carry their file in front: "path:_ZN...".
        return title.rsplit(":", 1)[1] if "/" in title else title

    node = re.compile(r'node: \{ title: "([^"]+)" label: "([^"]*)"')
    edge = re.compile(r'edge: \{ sourcename: "([^"]+)" targetname: "([^"]+)"')
    for ci in build.rglob("*.ci"):
        for line in ci.read_text().splitlines():
            if m := node.match(line):
                title, label = symbol(m.group(1)), m.group(2)
                fields = label.split("\\n")
                if title in functions and len(fields) >= 2 and fields[1] in frames:
                    size, qualifier = frames[fields[1]]
                    f = functions[title]
                    f.frame, f.frame_source = max(f.frame or 0, size), ".su"
                    f.dynamic = f.dynamic or qualifier != "static"
            elif m := edge.match(line):
                source, target = symbol(m.group(1)), symbol(m.group(2))
                if source not in functions:
                    continue
                if target == "__indirect_call":
                    functions[source].indirect = True
                elif target in functions:
                    # A callee missing from the image was inlined: its calls
                    # are in the caller's disassembly.
                    functions[source].calls.add(target)


def read_disassembly(elf: pathlib.Path, functions: dict[str, Function]) -> None:
    """Calls and tail calls of the linked code; frames of routines without .su."""
    ranges = sorted((lo, hi, f.name) for f in functions.values() for lo, hi in f.ranges)
    addresses = [lo for lo, _, _ in ranges]

    def owner(address: int) -> Function | None:
        i = bisect.bisect_right(addresses, address) - 1
        if i < 0 or address >= ranges[i][1]:
            return None
        return functions[ranges[i][2]]

    instruction = re.compile(r"^\s*([0-9a-f]+):\s+(\S+)\s*(.*)$")
    direct = re.compile(r"^([0-9a-f]+) <")
    pushed = {}  # name -> bytes from PUSH and SUB SP
    for line in run("arm-none-eabi-objdump", "-d", "--no-show-raw-insn", str(elf)).splitlines():
        m = instruction.match(line)
        if not m:
            continue
        address, mnemonic, operands = int(m.group(1), 16), m.group(2), m.group(3)
        f = owner(address)
        if f is None:
            continue
        if mnemonic == "push":
            pushed[f.name] = pushed.get(f.name, 0) + 4 * len(operands.strip("{} ").split(","))
        elif mnemonic == "sub" and operands.startswith("sp, #"):
            pushed[f.name] = pushed.get(f.name, 0) + int(operands.split("#")[1].split()[0], 0)
        elif mnemonic in ("bl", "b", "b.n", "b.w") or mnemonic.startswith("b") and mnemonic.endswith(".n"):
            t = direct.match(operands)
            if not t:
                continue
            target = owner(int(t.group(1), 16))
            if target is not None and target.name != f.name:
                f.calls.add(target.name)
        elif mnemonic in ("blx", "bx") and operands.strip() != "lr":
            if not REGISTER_BRANCH_LEAVES.match(f.name):
                f.indirect = True
    for name, size in pushed.items():
        f = functions[name]
        if f.frame is None:
            f.frame, f.frame_source = size, "disassembly"
    for f in functions.values():
        if f.frame is None:
            f.frame, f.frame_source = 0, "disassembly"


def read_constructors(elf: pathlib.Path, functions: dict[str, Function]) -> list[str]:
    """The functions the reset handler calls through .preinit_array and .init_array."""
    by_address = {lo: f.name for f in functions.values() for lo, _ in f.ranges}
    names = []
    for section in (".preinit_array", ".init_array"):
        dump = subprocess.run(["arm-none-eabi-objdump", "-s", "-j", section, str(elf)],
                              capture_output=True, text=True).stdout
        for line in dump.splitlines():
            m = re.match(r"^\s+[0-9a-f]+ ((?:[0-9a-f]{8} ?)+)", line)
            if not m:
                continue
            for word in m.group(1).split():
                address = int.from_bytes(bytes.fromhex(word), "little") & ~1
                names.append(by_address.get(address, hex(address)))
    return names


def vector_handlers(elf: pathlib.Path, functions: dict[str, Function]) -> list[str]:
    """The handlers the vector table names, besides the reset and the fault handlers."""
    # Handlers left to Default_Handler are aliases at its address.
    skipped = {lo for name in NOT_INTERRUPTS if name in functions for lo, _ in functions[name].ranges}
    by_address = {lo: f.name for f in sorted(functions.values(), key=lambda f: f.name, reverse=True)
                  for lo, _ in f.ranges if lo not in skipped}
    dump = subprocess.run(["arm-none-eabi-objdump", "-s", "-j", ".vectors", str(elf)],
                          capture_output=True, text=True).stdout
    words = []
    for line in dump.splitlines():
        m = re.match(r"^\s+[0-9a-f]+ ((?:[0-9a-f]{8} ?)+)", line)
        if m:
            words += [int.from_bytes(bytes.fromhex(w), "little") for w in m.group(1).split()]
    names = {by_address.get(w & ~1) for w in words[1:] if w & 1}
    return sorted(n for n in names if n is not None)


def interrupt_stack(handlers: list[tuple[str, int]], levels: dict[str, int] = INTERRUPT_LEVELS
                    ) -> tuple[int, list[str]]:
    """Stack of the interrupts nested as deep as their priorities allow: at
    each level the deepest handler with its exception frame (two of one
    level never nest); and the handlers without a level."""
    deepest_at: dict[int, int] = {}
    for name, depth in handlers:
        if name in levels:
            deepest_at[levels[name]] = max(deepest_at.get(levels[name], 0), EXCEPTION_FRAME_BYTES + depth)
    return sum(deepest_at.values()), [name for name, _ in handlers if name not in levels]


def deepest(functions: dict[str, Function], root: str, extra_calls: dict[str, list[str]]) -> Path:
    memo: dict[str, Path] = {}

    def visit(name: str, active: tuple[str, ...]) -> Path:
        if name in active:
            return Path(0, [name], False, f"recursion through {name}")
        if name in memo:
            return memo[name]
        f = functions.get(name)
        if f is None:
            return Path(0, [name], False, f"{name} is not in the image")
        calls = set(f.calls) | set(extra_calls.get(name, []))
        best = Path(0, [])
        bounded, reason = True, ""
        if f.indirect and name not in extra_calls:
            bounded, reason = False, f"indirect call in {name}"
        if f.dynamic:
            bounded, reason = False, f"dynamic stack in {name}"
        for callee in sorted(calls):
            p = visit(callee, active + (name,))
            if not p.bounded:
                bounded, reason = False, p.reason
            if p.depth > best.depth or not best.chain:
                best = p
        path = Path(f.frame + best.depth, [name] + best.chain, bounded, reason)
        memo[name] = path
        return path

    return visit(root, ())


@dataclasses.dataclass
class Report:
    thread: Path
    handlers: list[tuple[str, Path]]
    total: int
    bounded: bool
    reasons: list[str]
    functions: dict[str, Function] = dataclasses.field(default_factory=dict, repr=False)

    def bound(self, name: str) -> int:
        """The deepest stack a call of `name` can reach, without interrupts."""
        return deepest(self.functions, name, {}).depth

    def lines(self) -> list[str]:
        out = [f"main path   {self.thread.depth:5d} B  " + " > ".join(self.thread.chain)]
        for name, path in self.handlers:
            out.append(f"{name:11s} {path.depth:5d} B  + {EXCEPTION_FRAME_BYTES} B frame  "
                       + " > ".join(path.chain))
        out.append(f"worst depth {self.total:5d} B  (main path, then the deepest handler of each level, "
                   "nested from the least urgent)")
        out.extend(f"UNBOUNDED: {r}" for r in self.reasons)
        return out


def analyse(elf: pathlib.Path, build: pathlib.Path) -> Report:
    functions = read_functions(elf)
    read_compiler_files(build, functions)
    read_disassembly(elf, functions)
    extra = {"Reset_Handler": read_constructors(elf, functions)}
    thread = deepest(functions, "Reset_Handler", extra)
    in_table = vector_handlers(elf, functions)
    handlers = [(h, deepest(functions, h, extra)) for h in in_table]
    nested, unknown = interrupt_stack([(name, path.depth) for name, path in handlers])
    total = thread.depth + nested
    paths = [thread] + [p for _, p in handlers]
    reasons = [p.reason for p in paths if not p.bounded]
    reasons += [f"{h} is in the vector table without a priority level" for h in unknown]
    return Report(thread, handlers, total, not reasons, reasons, functions)


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--elf", type=pathlib.Path, default=pathlib.Path("build-target/korvalt-bench.elf"))
    parser.add_argument("--build", type=pathlib.Path, default=None,
                        help="build tree holding the .su and .ci files (default: the ELF's folder)")
    args = parser.parse_args()
    report = analyse(args.elf, args.build or args.elf.parent)
    print("\n".join(report.lines()))
    return 0 if report.bounded else 1


if __name__ == "__main__":
    sys.exit(main())
