"""Runs routines of the measuring image on the project's instruction-level
core and counts their Cortex-M0+ cycles: a client of korvalt-cycles
(bench/target/korvalt_cycles.cpp, built by the host preset), which prices
each instruction from board/cortex_m0plus_cycles.tsv as the virtual board
does.

Each measurement starts from the image as the reset handler leaves it,
plus what the benchmark writes into the firmware's globals through their
ELF symbols. What a run counts (cycles, flash accesses, cache misses,
peripheral accesses, the masked spans) is described with the counter that
counts it, bench/target/routine_counter.h.
"""

from __future__ import annotations

import bisect
import dataclasses
import functools
import json
import pathlib
import struct
import subprocess

PROGRAM = pathlib.Path(__file__).resolve().parents[2] / "build" / "bin" / "korvalt-cycles"
SRAM = (0x20000000, 16 * 1024)
# The low-power SRAM holds the benchmark's own buffers (arguments passed by
# pointer), so that they never overlap the firmware's RAM.
LP_SRAM = (0x30000000, 8 * 1024)
STACK_TOP = SRAM[0] + SRAM[1]


def _program() -> str:
    if not PROGRAM.exists():
        raise RuntimeError(f"{PROGRAM} is missing: build it with scripts/build host")
    return str(PROGRAM)


@functools.cache
def table() -> dict:
    """The pricing figures of the Cortex-M0+ table the report states."""
    return json.loads(subprocess.run([_program(), "--table"], check=True, capture_output=True, text=True).stdout)


PRICINGS = ("cold cache", "zero wait", "every access waits")


@dataclasses.dataclass
class Counts:
    """What a run spent: instruction cycles at zero wait, and the flash
    accesses and cache misses that each may add the wait states; the
    accesses through the peripheral bridges, whose waits are not priced.
    Three pricings:
      cold cache          the cache empty when the measured code starts, then
                          filled as it runs: a miss waits, a hit does not;
      zero wait           nothing waits (the old figure, for comparison);
      every access waits  as with the cache off or in deterministic mode."""
    cycles: int = 0
    flash_accesses: int = 0
    cache_misses: int = 0
    peripheral_accesses: int = 0

    def __add__(self, other: Counts) -> Counts:
        return Counts(*(a + b for a, b in zip(dataclasses.astuple(self), dataclasses.astuple(other))))

    def __sub__(self, other: Counts) -> Counts:
        return Counts(*(a - b for a, b in zip(dataclasses.astuple(self), dataclasses.astuple(other))))

    def priced(self, pricing: str) -> int:
        waits = {"cold cache": self.cache_misses, "zero wait": 0, "every access waits": self.flash_accesses}
        return self.cycles + table()["flash_wait_states"] * waits[pricing]


def interrupt_entry_and_exit() -> Counts:
    """What an interrupt costs around its handler (see korvalt_cycles.cpp)."""
    return Counts(**table()["interrupt_entry_and_exit"])


@dataclasses.dataclass(frozen=True)
class Symbol:
    name: str
    address: int
    size: int
    kind: str


class Image:
    """The ELF file: its symbols and the layout table."""

    def __init__(self, elf: pathlib.Path):
        self.path = elf
        self.data = elf.read_bytes()
        if self.data[:4] != b"\x7fELF" or self.data[4] != 1 or self.data[5] != 1:
            raise ValueError(f"{elf}: not a 32-bit little-endian ELF file")
        self.symbols: dict[str, Symbol] = {}
        for line in subprocess.run(["arm-none-eabi-nm", "-S", "--defined-only", str(elf)],
                                   check=True, capture_output=True, text=True).stdout.splitlines():
            parts = line.split()
            if len(parts) == 4:
                self.symbols[parts[3]] = Symbol(parts[3], int(parts[0], 16), int(parts[1], 16), parts[2])
        self.functions = sorted((s.address & ~1, s.address + s.size, s.name)
                                for s in self.symbols.values() if s.kind in "TtWw" and s.size)
        self._starts = [f[0] for f in self.functions]

    def section(self, name: str) -> bytes:
        shoff, = struct.unpack_from("<I", self.data, 32)
        shentsize, shnum, shstrndx = struct.unpack_from("<HHH", self.data, 46)

        def header(i):
            return struct.unpack_from("<10I", self.data, shoff + i * shentsize)

        names = header(shstrndx)
        for i in range(shnum):
            h = header(i)
            start = names[4] + h[0]
            section_name = self.data[start:self.data.index(b"\0", start)].decode()
            if section_name == name:
                return self.data[h[4]:h[4] + h[5]]
        raise KeyError(f"{self.path}: no section {name}")

    def field(self, record: str, field: str) -> int:
        """Offset of a record's field, from the image's layout table."""
        symbol = self.symbols[f"bench_field_{record}_{field}"]
        return struct.unpack_from("<I", self.section(".bench_info"), symbol.address)[0]

    def function_at(self, address: int) -> str | None:
        i = bisect.bisect_right(self._starts, address) - 1
        if i >= 0 and address < self.functions[i][1]:
            return self.functions[i][2]
        return None

    def find(self, fragment: str) -> Symbol | None:
        """The one symbol whose name contains `fragment` (local statics, mangled names)."""
        hits = [s for n, s in self.symbols.items() if fragment in n]
        return hits[0] if len(hits) == 1 else None


@dataclasses.dataclass
class Masked:
    """A span with interrupts masked: where it began and what it spent, up
    to and including the instruction that unmasked."""
    function: str | None   # the function of the masking instruction
    caller: str | None     # the function LR pointed into at that moment
    counts: Counts


@dataclasses.dataclass
class Run:
    result: int           # r0 on return
    counts: Counts        # what the counted code spent
    instructions: int
    excluded: Counts      # what the excluded routines spent
    lowest_sp: int
    masked: list[Masked] = dataclasses.field(default_factory=list)

    @property
    def cycles(self) -> int:
        """The figure that counts: a cold cache."""
        return self.counts.priced("cold cache")

    @property
    def excluded_cycles(self) -> int:
        return self.excluded.priced("cold cache")

    @property
    def stack_bytes(self) -> int:
        return STACK_TOP - self.lowest_sp


@dataclasses.dataclass
class Window:
    """Counts only from the return of `after_return_of` to the store to `until_store_to`."""
    after_return_of: str
    until_store_to: int
    opened: bool = False
    closed: bool = False


class Machine:
    """One image in a session of korvalt-cycles: its memory lasts from one
    request to the next."""

    def __init__(self, image: Image):
        self.image = image
        self._session = subprocess.Popen([_program(), str(image.path)], stdin=subprocess.PIPE,
                                         stdout=subprocess.PIPE, text=True)

    def close(self) -> None:
        """Ends the session."""
        if not self._session.stdin.closed:
            self._session.stdin.close()
            self._session.wait()
            self._session.stdout.close()

    def __del__(self):
        if hasattr(self, "_session"):
            self.close()

    def _ask(self, **request) -> dict:
        self._session.stdin.write(json.dumps(request) + "\n")
        self._session.stdin.flush()
        line = self._session.stdout.readline()
        if not line:
            raise RuntimeError(f"korvalt-cycles ended on {self.image.path} (exit {self._session.wait()})")
        reply = json.loads(line)
        if "error" in reply:
            raise RuntimeError(reply["error"])
        return reply

    # ---- state ---------------------------------------------------------------

    def construct(self, functions: list[str]) -> None:
        """Runs the static constructors, as the reset handler does before
        setup(); their result is the state every reset() goes back to."""
        for function in functions:
            self.call(function)
        self._ask(op="snapshot")

    def reset(self) -> None:
        """Back to the state the reset handler leaves, before any set-up."""
        self._ask(op="reset")

    def on_read(self, address: int, target: int, value: int, size: int) -> None:
        """What a peripheral does when the code reads `address` (until the
        next reset), done before the read takes its value: writes `value`
        of `size` bytes at `target`. Peripheral memory is plain memory
        otherwise, so a flag the hardware clears on a read of its data
        register must be cleared here."""
        self._ask(op="on_read", address=address, target=target, bytes=self._bytes(value, size).hex())

    def use_cache(self, lines: int | None = None, line_bytes: int | None = None) -> None:
        """The flash cache's geometry for the next runs; without sizes the table's."""
        if lines is None:
            self._ask(op="cache")
        else:
            self._ask(op="cache", lines=lines, line_bytes=line_bytes or table()["flash_cache_line_bytes"])

    def address(self, name: str) -> int:
        return self.image.symbols[name].address

    @staticmethod
    def _bytes(value: int, size: int) -> bytes:
        return (value & ((1 << (8 * size)) - 1)).to_bytes(size, "little")

    def write(self, address: int, value: int, size: int) -> None:
        self.write_bytes(address, self._bytes(value, size))

    def read(self, address: int, size: int, signed: bool = False) -> int:
        return int.from_bytes(self.read_bytes(address, size), "little", signed=signed)

    def write_float(self, address: int, value: float) -> None:
        self.write_bytes(address, struct.pack("<f", value))

    def read_float(self, address: int) -> float:
        return struct.unpack("<f", self.read_bytes(address, 4))[0]

    def write_bytes(self, address: int, content: bytes) -> None:
        self._ask(op="write", address=address, bytes=bytes(content).hex())

    def read_bytes(self, address: int, size: int) -> bytes:
        return bytes.fromhex(self._ask(op="read", address=address, size=size)["bytes"])

    def set(self, name: str, value: int) -> None:
        """Writes a firmware global of 1, 2 or 4 bytes by its symbol."""
        symbol = self.image.symbols[name]
        self.write(symbol.address, value, symbol.size)

    def get(self, name: str, signed: bool = False) -> int:
        symbol = self.image.symbols[name]
        return self.read(symbol.address, symbol.size, signed)

    # ---- running ---------------------------------------------------------------

    def call(self, function: str | int, *args: int, exclude: tuple[str, ...] = (),
             window: Window | None = None, until_unmasked: bool = False) -> Run:
        """Runs `function` (a symbol, or the address of code) to its return,
        or with `until_unmasked` to the end of its first masked span."""
        entry = function if isinstance(function, int) else self.address(function)
        excluded = [((s.address & ~1), (s.address & ~1) + s.size)
                    for n, s in self.image.symbols.items() if n.startswith(exclude) and s.size] if exclude else []
        request = dict(op="call", entry=entry & ~1, args=[a & 0xFFFFFFFF for a in args], exclude=excluded,
                       until_unmasked=until_unmasked)
        if window is not None:
            request["window"] = {"after_return_of": self.address(window.after_return_of) & ~1,
                                 "until_store_to": window.until_store_to}
        try:
            reply = self._ask(**request)
        except RuntimeError as error:
            raise RuntimeError(f"{function}: {error}") from None
        if window is not None:
            window.opened, window.closed = reply["window"]["opened"], reply["window"]["closed"]
        masked = [Masked(self.image.function_at(m["at"]), self.image.function_at(m["lr"] & ~1), Counts(**m["counts"]))
                  for m in reply["masked"]]
        return Run(reply["result"], Counts(**reply["counts"]), reply["instructions"], Counts(**reply["excluded"]),
                   reply["lowest_sp"], masked)
