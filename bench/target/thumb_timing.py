"""Cycle cost of ARMv6-M Thumb instructions on the Cortex-M0+ of the SAML21.

Zero-wait-state memory, as the SAML21 runs its flash at 8 MHz. The table
(sources: ARM Cortex-M0+ TRM r0p1 table 3.1 and the ARMv6-M user guide;
rows marked "unconfirmed" are the ones our sources could not confirm):

  MOVS/MOV, ADDS/ADD, SUBS, ADCS, SBCS, RSBS, CMP, CMN,
  ANDS, ORRS, EORS, BICS, MVNS, TST, shifts, rotates,
  SXT*, UXT*, REV*, ADR, ADD/SUB SP, CPS, NOP and hints    1
  ADD/MOV writing PC                                      2
  MULS (fast multiplier, which the SAML21 has)            1
  LDR/STR of any size, literal loads included             2
    ... through the single-cycle I/O port                 1
  LDM/STM, PUSH, POP of N registers                       1 + N  (unconfirmed)
  POP with PC, N registers besides PC                     3 + N  (unconfirmed)
  B<cond> taken / not taken                               2 / 1  (unconfirmed)
  B / BL / BX, BLX                                        2 / 3 / 2  (unconfirmed)
  MRS, MSR, DMB, DSB, ISB                                 4

Interrupt entry costs 15 cycles; the exit latency is not in our sources.
A conditional branch is decided at run time: `Cost.conditional` says the
instruction pays `Cost.cycles` when not taken and one more when taken.
"""

from __future__ import annotations

import dataclasses

MULTIPLY_CYCLES = 1
LOAD_STORE_CYCLES = 2
IO_PORT_LOAD_STORE_CYCLES = 1
INTERRUPT_ENTRY_CYCLES = 15

# The SAML21's single-cycle I/O port (PORT's IOBUS alias).
IO_PORT_RANGE = (0x60000000, 0x60000400)


@dataclasses.dataclass(frozen=True)
class Cost:
    cycles: int
    kind: str
    conditional: bool = False  # one cycle more when taken
    memory: bool = False       # a load or store: 1 cycle less through the I/O port


def _registers(mask: int) -> int:
    return bin(mask).count("1")


def cost(halfword: int, next_halfword: int = 0) -> Cost:
    """Cost of the instruction whose first halfword is `halfword`."""
    h = halfword
    top5 = h >> 11
    if top5 in (0b11101, 0b11110, 0b11111):
        return _cost32(h, next_halfword)
    if h >> 13 == 0b000 or h >> 13 == 0b001:
        return Cost(1, "alu")                                 # shifts, add/sub, mov/cmp immediate
    if h >> 10 == 0b010000:
        if (h >> 6) & 0xF == 0b1101:
            return Cost(MULTIPLY_CYCLES, "mul")
        return Cost(1, "alu")
    if h >> 10 == 0b010001:
        op = (h >> 8) & 0b11
        if op == 0b11:
            if h & 0x80:
                return Cost(2, "blx")                          # BLX register (unconfirmed)
            return Cost(2, "bx")
        rd = ((h >> 4) & 0x8) | (h & 0x7)
        if op in (0b00, 0b10) and rd == 15:
            return Cost(2, "alu-pc")                           # ADD/MOV writing PC
        return Cost(1, "alu")
    if h >> 11 == 0b01001:
        return Cost(LOAD_STORE_CYCLES, "ldr-literal", memory=True)
    if h >> 12 == 0b0101 or h >> 13 == 0b011 or h >> 12 in (0b1000, 0b1001):
        return Cost(LOAD_STORE_CYCLES, "load-store", memory=True)
    if h >> 12 == 0b1010:
        return Cost(1, "alu")                                  # ADR, ADD Rd, SP, #imm
    if h >> 12 == 0b1011:
        return _cost_misc(h)
    if h >> 12 == 0b1100:
        return Cost(1 + _registers(h & 0xFF), "ldm-stm")
    if h >> 12 == 0b1101:
        cond = (h >> 8) & 0xF
        if cond == 0b1111:
            return Cost(3, "svc")
        if cond == 0b1110:
            return Cost(1, "udf")
        return Cost(1, "b-cond", conditional=True)
    if top5 == 0b11100:
        return Cost(2, "b")
    raise ValueError(f"not an ARMv6-M instruction: {h:#06x}")


def _cost_misc(h: int) -> Cost:
    if h >> 8 == 0b10110000:
        return Cost(1, "alu")                                  # ADD/SUB SP, #imm
    if h >> 8 == 0b10110010 or h >> 8 == 0b10111010:
        return Cost(1, "alu")                                  # SXT*/UXT*, REV*
    if h >> 9 == 0b1011010:
        return Cost(1 + _registers(h & 0x1FF), "push")        # bit 8 is LR
    if h >> 9 == 0b1011110:
        n = _registers(h & 0xFF)
        if h & 0x100:
            return Cost(3 + n, "pop-pc")
        return Cost(1 + n, "pop")
    if h & 0xFFEF == 0xB662:                                  # CPSIE i / CPSID i
        return Cost(1, "cps")
    if h >> 8 == 0b10111111:
        return Cost(1, "hint")
    if h >> 8 == 0b10111110:
        return Cost(1, "bkpt")
    raise ValueError(f"not an ARMv6-M instruction: {h:#06x}")


def _cost32(h1: int, h2: int) -> Cost:
    if h1 >> 11 == 0b11110 and (h2 >> 14) == 0b11 and (h2 >> 12) & 1:
        return Cost(3, "bl")
    if h1 >> 4 in (0xF38, 0xF3E) or h1 == 0xF3BF:
        return Cost(4, "system")                               # MSR, MRS, barriers
    raise ValueError(f"not an ARMv6-M instruction: {h1:#06x} {h2:#06x}")


def size(halfword: int) -> int:
    return 4 if halfword >> 11 in (0b11101, 0b11110, 0b11111) else 2
