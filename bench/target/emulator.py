"""Runs routines of the measuring image on an instruction-level Cortex-M
emulator (Unicorn, M-class Thumb) and counts their Cortex-M0+ cycles.

The image is loaded as the reset handler leaves it (data copied, bss
cleared); each measurement starts from that state again, plus what the
benchmark writes into the firmware's globals through their ELF symbols.
A routine is called as the AAPCS says: arguments in r0 to r3, the stack
at the top of SRAM, and a return address where the emulation stops.

Besides the instruction cycles, a run counts the flash accesses (one per
32-bit instruction word fetched in program order, again after every change
of flow, and one per load from flash), the misses of the flash cache, empty
when the routine starts, and the loads and stores through the peripheral
bridges (see thumb_timing), and each span with interrupts masked (from
a CPSID i or an MSR PRIMASK that sets it to the CPSIE i or MSR that clears
it), whatever is counted or excluded.
"""

from __future__ import annotations

import bisect
import copy
import dataclasses
import pathlib
import struct
import subprocess
from typing import Callable

import unicorn
import unicorn.arm_const as arm

import thumb_timing

FLASH = (0x00000000, 128 * 1024)
# The read-while-write EEPROM section, which holds the settings' area.
RWWEE = (0x00400000, 4 * 1024)
SRAM = (0x20000000, 16 * 1024)
# The low-power SRAM holds the benchmark's own buffers (arguments passed by
# pointer), so that they never overlap the firmware's RAM.
LP_SRAM = (0x30000000, 8 * 1024)
# APB bridges A to E, the I/O port, the core's private peripherals.
APB_RANGE = (0x40000000, 0x45000000)
PERIPHERAL_BLOCKS = ((0x40000000, 0x10000), (0x41000000, 0x10000), (0x42000000, 0x10000),
                     (0x43000000, 0x10000), (0x44000000, 0x10000),
                     (0x60000000, 0x1000), (0xE000E000, 0x1000))
STACK_TOP = SRAM[0] + SRAM[1]
# Where a measured routine returns to: past the image, in erased flash.
RETURN_ADDRESS = FLASH[0] + FLASH[1] - 0x10
MAX_INSTRUCTIONS = 5_000_000


@dataclasses.dataclass(frozen=True)
class Symbol:
    name: str
    address: int
    size: int
    kind: str


class Image:
    """The ELF file: its loadable segments, symbols and the layout table."""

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

    def segments(self):
        """(virtual address, physical address, file bytes, memory size) of each PT_LOAD."""
        phoff, = struct.unpack_from("<I", self.data, 28)
        phentsize, phnum = struct.unpack_from("<HH", self.data, 42)
        for i in range(phnum):
            p_type, p_offset, p_vaddr, p_paddr, p_filesz, p_memsz = struct.unpack_from(
                "<6I", self.data, phoff + i * phentsize)
            if p_type == 1:
                yield p_vaddr, p_paddr, self.data[p_offset:p_offset + p_filesz], p_memsz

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
    counts: thumb_timing.Counts


@dataclasses.dataclass
class Run:
    result: int                     # r0 on return
    counts: thumb_timing.Counts     # what the counted code spent
    instructions: int
    excluded: thumb_timing.Counts   # what the excluded routines spent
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
    def __init__(self, image: Image):
        self.image = image
        self.uc = unicorn.Uc(unicorn.UC_ARCH_ARM, unicorn.UC_MODE_THUMB | unicorn.UC_MODE_MCLASS)
        for base, size in (FLASH, RWWEE, SRAM, LP_SRAM) + PERIPHERAL_BLOCKS:
            self.uc.mem_map(base, size)
        for vaddr, paddr, content, memsz in image.segments():
            self.uc.mem_write(paddr, content)
            self.uc.mem_write(vaddr, content + bytes(memsz - len(content)))
        self._take_snapshot()
        self.read_effects = {}
        self._costs: dict[int, thumb_timing.Cost] = {}
        self.cache = thumb_timing.FlashCache()
        self.uc.hook_add(unicorn.UC_HOOK_CODE, self._on_instruction)
        self.uc.hook_add(unicorn.UC_HOOK_MEM_READ | unicorn.UC_HOOK_MEM_WRITE, self._on_io_access,
                         begin=thumb_timing.IO_PORT_RANGE[0], end=thumb_timing.IO_PORT_RANGE[1] - 1)
        self.uc.hook_add(unicorn.UC_HOOK_MEM_WRITE, self._on_store)
        self.uc.hook_add(unicorn.UC_HOOK_MEM_READ, self._on_flash_load, begin=FLASH[0], end=FLASH[0] + FLASH[1] - 1)
        self.uc.hook_add(unicorn.UC_HOOK_MEM_READ | unicorn.UC_HOOK_MEM_WRITE, self._on_peripheral_access,
                         begin=APB_RANGE[0], end=APB_RANGE[1] - 1)

    # ---- state ---------------------------------------------------------------

    def _take_snapshot(self) -> None:
        # Flash too: a benchmark may write the emulated EEPROM's area.
        self._snapshot = {base: bytes(self.uc.mem_read(base, size))
                          for base, size in (FLASH, RWWEE, SRAM, LP_SRAM) + PERIPHERAL_BLOCKS}

    def construct(self, functions: list[str]) -> None:
        """Runs the static constructors, as the reset handler does before
        setup(); their result is the state every reset() goes back to."""
        for function in functions:
            self.call(function)
        self._take_snapshot()

    def reset(self) -> None:
        """Back to the state the reset handler leaves, before any set-up."""
        for base, content in self._snapshot.items():
            self.uc.mem_write(base, content)
        self.read_effects: dict[int, Callable[[], None]] = {}

    def on_read(self, address: int, effect: Callable[[], None]) -> None:
        """What a peripheral does when the code reads `address` (until the
        next reset), done before the read takes its value: peripheral memory
        is plain memory otherwise, so a flag the hardware clears on a read
        of its data register must be cleared here."""
        self.read_effects[address] = effect

    def address(self, name: str) -> int:
        return self.image.symbols[name].address

    def write(self, address: int, value: int, size: int) -> None:
        self.uc.mem_write(address, (value & ((1 << (8 * size)) - 1)).to_bytes(size, "little"))

    def read(self, address: int, size: int, signed: bool = False) -> int:
        return int.from_bytes(self.uc.mem_read(address, size), "little", signed=signed)

    def write_float(self, address: int, value: float) -> None:
        self.uc.mem_write(address, struct.pack("<f", value))

    def read_float(self, address: int) -> float:
        return struct.unpack("<f", self.uc.mem_read(address, 4))[0]

    def write_bytes(self, address: int, content: bytes) -> None:
        self.uc.mem_write(address, content)

    def set(self, name: str, value: int) -> None:
        """Writes a firmware global of 1, 2 or 4 bytes by its symbol."""
        symbol = self.image.symbols[name]
        self.write(symbol.address, value, symbol.size)

    def get(self, name: str, signed: bool = False) -> int:
        symbol = self.image.symbols[name]
        return self.read(symbol.address, symbol.size, signed)

    # ---- running ---------------------------------------------------------------

    def call(self, function: str, *args: int, exclude: tuple[str, ...] = (),
             window: Window | None = None, until_unmasked: bool = False) -> Run:
        """Runs `function` to its return, or with `until_unmasked` to the end
        of its first masked span."""
        entry = self.address(function) & ~1
        self._excluded = [(s.address & ~1, (s.address & ~1) + s.size)
                          for n, s in self.image.symbols.items() if n.startswith(exclude) and s.size] \
            if exclude else []
        self._window = window
        if window is not None:
            window.opened = window.closed = False
        self._window_return = None
        self._window_entry = self.address(window.after_return_of) & ~1 if window else None
        self._counts, self._excluded_counts = thumb_timing.Counts(), thumb_timing.Counts()
        self._all = thumb_timing.Counts()   # counted or not: for the masked spans
        self._masked_since: tuple[thumb_timing.Counts, int, int] | None = None
        self._masked: list[Masked] = []
        self._until_unmasked = until_unmasked
        self._instructions = 0
        self._pending_branch = None
        self._next_address = None   # where the next instruction follows without a change of flow
        self._fetched_word = None
        self.cache.clear()
        self._lowest_sp = STACK_TOP
        for i, value in enumerate(args):
            self.uc.reg_write(arm.UC_ARM_REG_R0 + i, value & 0xFFFFFFFF)
        self.uc.reg_write(arm.UC_ARM_REG_SP, STACK_TOP)
        self.uc.reg_write(arm.UC_ARM_REG_LR, RETURN_ADDRESS | 1)
        try:
            self.uc.emu_start(entry | 1, RETURN_ADDRESS, count=MAX_INSTRUCTIONS)
        except unicorn.UcError as error:
            pc = self.uc.reg_read(arm.UC_ARM_REG_PC)
            raise RuntimeError(f"{function}: {error} at {pc:#x} in {self.image.function_at(pc)}") from error
        pc = self.uc.reg_read(arm.UC_ARM_REG_PC)
        if until_unmasked and not self._masked:
            raise RuntimeError(f"{function} returned or stopped at {pc:#x} without a masked span")
        if pc != RETURN_ADDRESS and not until_unmasked:
            raise RuntimeError(f"{function} did not return within {MAX_INSTRUCTIONS} instructions "
                               f"(stopped at {pc:#x} in {self.image.function_at(pc)})")
        self._settle_branch(pc)
        return Run(self.uc.reg_read(arm.UC_ARM_REG_R0), self._counts, self._instructions,
                   self._excluded_counts, self._lowest_sp, self._masked)

    def _cost(self, address: int) -> thumb_timing.Cost:
        c = self._costs.get(address)
        if c is None:
            h1 = self.read(address, 2)
            h2 = self.read(address + 2, 2) if thumb_timing.size(h1) == 4 else 0
            c = thumb_timing.cost(h1, h2)
            self._costs[address] = c
        return c

    def _charge(self, address: int, cycles: int = 0, flash: int = 0, miss: int = 0, peripheral: int = 0) -> None:
        """Books what the instruction at `address` spent."""
        every = self._all
        every.cycles += cycles
        every.flash_accesses += flash
        every.cache_misses += miss
        every.peripheral_accesses += peripheral
        if self._window is not None and not (self._window.opened and not self._window.closed):
            return
        counts = self._excluded_counts if any(lo <= address < hi for lo, hi in self._excluded) else self._counts
        counts.cycles += cycles
        counts.flash_accesses += flash
        counts.cache_misses += miss
        counts.peripheral_accesses += peripheral

    def _flash_access(self, at: int, address: int) -> None:
        if FLASH[0] <= address < FLASH[0] + FLASH[1]:
            self._charge(at, flash=1, miss=0 if self.cache.hit(address) else 1)

    def _fetch(self, address: int, size: int) -> None:
        # The core fetches 32-bit words: a 16-bit instruction in the upper
        # half of a word already fetched costs no access, unless it is a
        # branch target (the pipeline is refilled).
        first, last = address & ~3, (address + size - 1) & ~3
        if address != self._next_address or first != self._fetched_word:
            self._flash_access(address, first)
        if last != first:
            self._flash_access(address, last)
        self._fetched_word, self._next_address = last, address + size

    def _settle_branch(self, address: int) -> None:
        # A conditional branch taken costs one cycle more: known once the
        # next instruction's address is.
        if self._pending_branch is not None:
            at, fallthrough = self._pending_branch
            if address != fallthrough:
                self._charge(at, cycles=thumb_timing.TAKEN_EXTRA)
            self._pending_branch = None

    def _on_instruction(self, uc, address, size, _):
        self._settle_branch(address)
        w = self._window
        if w is not None:
            if address == self._window_entry and self._window_return is None and not w.opened:
                self._window_return = uc.reg_read(arm.UC_ARM_REG_LR) & ~1
            elif address == self._window_return and not w.opened:
                w.opened = True
        c = self._cost(address)
        self._instructions += 1
        self._charge(address, cycles=c.cycles)
        self._fetch(address, size)
        if c.kind in ("cps", "system"):
            self._on_mask(uc, address)
        if c.conditional:
            self._pending_branch = (address, address + size)
        sp = uc.reg_read(arm.UC_ARM_REG_SP)
        if sp < self._lowest_sp:
            self._lowest_sp = sp

    def _on_mask(self, uc, address: int) -> None:
        h1, h2 = self.read(address, 2), self.read(address + 2, 2)
        if h1 in (0xB672, 0xB662):                                    # CPSID i, CPSIE i
            masks = h1 == 0xB672
        elif h1 & 0xFFF0 == 0xF380 and h2 & 0xFF00 == 0x8800 and h2 & 0xFF == 0x10:  # MSR PRIMASK, Rn
            masks = bool(uc.reg_read(arm.UC_ARM_REG_R0 + (h1 & 0xF)) & 1)
        else:
            return
        if masks and self._masked_since is None:
            self._masked_since = (copy.copy(self._all), address, uc.reg_read(arm.UC_ARM_REG_LR))
        elif not masks and self._masked_since is not None:
            since, at, lr = self._masked_since
            self._masked.append(Masked(self.image.function_at(at), self.image.function_at(lr & ~1),
                                       self._all - since))
            self._masked_since = None
            if self._until_unmasked:
                uc.emu_stop()

    def _on_io_access(self, uc, access, address, size, value, _):
        # A load or store through the single-cycle I/O port saves a cycle.
        self._charge(uc.reg_read(arm.UC_ARM_REG_PC),
                     cycles=-(thumb_timing.LOAD_STORE_CYCLES - thumb_timing.IO_PORT_LOAD_STORE_CYCLES))

    def _on_flash_load(self, uc, access, address, size, value, _):
        self._flash_access(uc.reg_read(arm.UC_ARM_REG_PC), address)

    def _on_peripheral_access(self, uc, access, address, size, value, _):
        self._charge(uc.reg_read(arm.UC_ARM_REG_PC), peripheral=1)
        if access == unicorn.UC_MEM_READ and address in self.read_effects:
            self.read_effects[address]()

    def _on_store(self, uc, access, address, size, value, _):
        w = self._window
        if w is not None and w.opened and not w.closed and address <= w.until_store_to < address + size:
            w.closed = True
