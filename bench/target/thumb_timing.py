"""Cycle cost of ARMv6-M Thumb instructions on the Cortex-M0+ of the SAML21,
priced from the project's one Cortex-M0+ table, board/cortex_m0plus_cycles.tsv
(each row with its source there; the virtual board reads the same file).

Instruction costs are those of zero-wait-state memory. What the flash adds
is counted apart by the emulator: each 32-bit instruction fetch and each
load from flash is a flash access, looked up in the NVMCTRL cache; a flash
access that waits costs `FLASH_WAIT_STATES` cycles more. Three pricings:
  cold cache          the cache empty when the measured code starts, then
                      filled as it runs: a miss waits, a hit does not;
  zero wait           nothing waits (the old figure, for comparison);
  every access waits  as with the cache off or in deterministic mode.
A conditional branch is decided at run time: `Cost.conditional` says the
instruction pays `Cost.cycles` when not taken and `TAKEN_EXTRA` more when
taken.
"""

from __future__ import annotations

import dataclasses
import pathlib

TABLE = pathlib.Path(__file__).resolve().parents[2] / "board" / "cortex_m0plus_cycles.tsv"
COLUMNS = ["row", "cycles", "per_register", "source"]


@dataclasses.dataclass(frozen=True)
class Row:
    cycles: int
    per_register: int
    source: str

    def times(self, registers: int = 0) -> int:
        return self.cycles + self.per_register * registers


def read_table(path: pathlib.Path = TABLE) -> dict[str, Row]:
    rows: dict[str, Row] = {}
    header = None
    for number, line in enumerate(path.read_text().splitlines(), 1):
        if not line or line.startswith("#"):
            continue
        fields = line.split("\t")
        if header is None:
            header = fields
            if header != COLUMNS:
                raise ValueError(f"{path}:{number}: columns {header}, expected {COLUMNS}")
            continue
        if len(fields) != len(COLUMNS) or not fields[1].isdigit() or not fields[2].isdigit() or not fields[3]:
            raise ValueError(f"{path}:{number}: expected row, cycles, per-register cycles and a source")
        if fields[0] in rows:
            raise ValueError(f"{path}:{number}: row {fields[0]} twice")
        rows[fields[0]] = Row(int(fields[1]), int(fields[2]), fields[3])
    return rows


ROWS = read_table()

INTERRUPT_ENTRY_CYCLES = ROWS["interrupt_entry"].cycles
INTERRUPT_EXIT_CYCLES = ROWS["interrupt_exit"].cycles
LOAD_STORE_CYCLES = ROWS["load_store"].cycles
IO_PORT_LOAD_STORE_CYCLES = ROWS["io_port_load_store"].cycles
TAKEN_EXTRA = ROWS["branch_conditional_taken"].cycles - ROWS["branch_conditional"].cycles
FLASH_WAIT_STATES = ROWS["flash_wait_states"].cycles
CACHE_LINE_BYTES = ROWS["flash_cache_line_bytes"].cycles
CACHE_LINES = ROWS["flash_cache_lines"].cycles
CACHE_LINES_OTHER = ROWS["flash_cache_lines_other"].cycles
if ROWS["flash_cache_read_mode"].cycles != 0:
    raise ValueError(f"{TABLE}: only the cache's read mode 0 (a miss waits the wait states, a hit not) is modelled")

# The SAML21's single-cycle I/O port (PORT's IOBUS alias).
IO_PORT_RANGE = (0x60000000, 0x60000400)


@dataclasses.dataclass(frozen=True)
class Cost:
    cycles: int
    kind: str
    conditional: bool = False  # TAKEN_EXTRA more when taken
    memory: bool = False       # a load or store: cheaper through the I/O port


def _registers(mask: int) -> int:
    return bin(mask).count("1")


def _row(name: str, kind: str, registers: int = 0, **flags) -> Cost:
    return Cost(ROWS[name].times(registers), kind, **flags)


def cost(halfword: int, next_halfword: int = 0) -> Cost:
    """Cost of the instruction whose first halfword is `halfword`."""
    h = halfword
    top5 = h >> 11
    if top5 in (0b11101, 0b11110, 0b11111):
        return _cost32(h, next_halfword)
    if h >> 13 == 0b000 or h >> 13 == 0b001:
        return _row("alu", "alu")                              # shifts, add/sub, mov/cmp immediate
    if h >> 10 == 0b010000:
        if (h >> 6) & 0xF == 0b1101:
            return _row("multiply", "mul")
        return _row("alu", "alu")
    if h >> 10 == 0b010001:
        op = (h >> 8) & 0b11
        if op == 0b11:
            if h & 0x80:
                return _row("branch_link_exchange", "blx")
            return _row("branch_exchange", "bx")
        rd = ((h >> 4) & 0x8) | (h & 0x7)
        if op in (0b00, 0b10) and rd == 15:
            return _row("pc_write", "alu-pc")                  # ADD/MOV writing PC
        return _row("alu", "alu")
    if h >> 11 == 0b01001:
        return _row("load_store", "ldr-literal", memory=True)
    if h >> 12 == 0b0101 or h >> 13 == 0b011 or h >> 12 in (0b1000, 0b1001):
        return _row("load_store", "load-store", memory=True)
    if h >> 12 == 0b1010:
        return _row("alu", "alu")                              # ADR, ADD Rd, SP, #imm
    if h >> 12 == 0b1011:
        return _cost_misc(h)
    if h >> 12 == 0b1100:
        return _row("load_store_multiple", "ldm-stm", _registers(h & 0xFF))
    if h >> 12 == 0b1101:
        cond = (h >> 8) & 0xF
        if cond == 0b1111:
            return _row("supervisor_call", "svc")
        if cond == 0b1110:
            return Cost(1, "udf")
        return _row("branch_conditional", "b-cond", conditional=True)
    if top5 == 0b11100:
        return _row("branch", "b")
    raise ValueError(f"not an ARMv6-M instruction: {h:#06x}")


def _cost_misc(h: int) -> Cost:
    if h >> 8 == 0b10110000:
        return _row("alu", "alu")                              # ADD/SUB SP, #imm
    if h >> 8 == 0b10110010 or h >> 8 == 0b10111010:
        return _row("alu", "alu")                              # SXT*/UXT*, REV*
    if h >> 9 == 0b1011010:
        return _row("load_store_multiple", "push", _registers(h & 0x1FF))  # bit 8 is LR
    if h >> 9 == 0b1011110:
        if h & 0x100:
            return _row("pop_pc", "pop-pc", _registers(h & 0x1FF))        # PC counted in N
        return _row("load_store_multiple", "pop", _registers(h & 0xFF))
    if h & 0xFFEF == 0xB662:                                   # CPSIE i / CPSID i
        return _row("alu", "cps")
    if h >> 8 == 0b10111111:
        return _row("alu", "hint")
    if h >> 8 == 0b10111110:
        return Cost(1, "bkpt")
    raise ValueError(f"not an ARMv6-M instruction: {h:#06x}")


def _cost32(h1: int, h2: int) -> Cost:
    if h1 >> 11 == 0b11110 and (h2 >> 14) == 0b11 and (h2 >> 12) & 1:
        return _row("branch_link", "bl")
    if h1 >> 4 in (0xF38, 0xF3E) or h1 == 0xF3BF:
        return _row("system", "system")                        # MSR, MRS, barriers
    raise ValueError(f"not an ARMv6-M instruction: {h1:#06x} {h2:#06x}")


def size(halfword: int) -> int:
    return 4 if halfword >> 11 in (0b11101, 0b11110, 0b11111) else 2


# ---- what the flash adds ---------------------------------------------------------

PRICINGS = ("cold cache", "zero wait", "every access waits")


@dataclasses.dataclass
class Counts:
    """What a run spent: instruction cycles at zero wait, and the flash
    accesses and cache misses that each may add the wait states; the
    accesses through the peripheral bridges, whose waits are not priced."""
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
        return self.cycles + FLASH_WAIT_STATES * waits[pricing]


class FlashCache:
    """The NVMCTRL cache as the table gives it: direct-mapped lines."""

    def __init__(self, lines: int = CACHE_LINES, line_bytes: int = CACHE_LINE_BYTES):
        self.line_bytes = line_bytes
        self.tags: list[int | None] = [None] * lines

    def clear(self) -> None:
        self.tags = [None] * len(self.tags)

    def hit(self, address: int) -> bool:
        """Looks `address` up; a miss loads its line."""
        line = address // self.line_bytes
        index = line % len(self.tags)
        if self.tags[index] == line:
            return True
        self.tags[index] = line
        return False


def interrupt_entry_and_exit() -> Counts:
    """What an interrupt costs around its handler: entry and exit, the
    vector read from flash and, after the return, the interrupted code
    fetched again; with a cold cache both flash accesses miss. The handler's
    own first fetch is the handler's."""
    return Counts(INTERRUPT_ENTRY_CYCLES + INTERRUPT_EXIT_CYCLES, flash_accesses=2, cache_misses=2)
