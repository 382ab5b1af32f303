#!/usr/bin/python3
"""What the firmware costs on the Cortex-M0+: flash, RAM, stack and cycles.

Measures the product image (build-target/korvalt.elf, from the `target`
preset): the size report, the worst stack depth, and the cycles of chosen
firmware and board-layer routines run instruction by instruction on an
emulated core, each as a share of the 8001-cycle period of the 1 ms tick.
The figures that need samples on the I2C bus come from its measuring
sibling (korvalt-bench.elf: the same firmware on stand-in board services
that the benchmark feeds); an image with the stand-ins alone measures
itself. Cycles are priced
with the flash wait state and a cold flash cache (the figure that counts),
with zero wait states and with every flash access waiting (see
emulator.py; the Cortex-M0+ table is board/cortex_m0plus_cycles.tsv).
Fails when the tick's worst path exceeds 800 cycles cold-cache (10 % of its
period) or the image needs more than 32 KB of flash or 4 KB of RAM.

A routine the firmware does not have yet is listed as "not yet in the
firmware". A routine that gives a wrong result (checked against this
script's own reference: the CRC, the root, the average, the latches) fails
the benchmark: a figure of wrong code is no figure.
"""

from __future__ import annotations

import argparse
import dataclasses
import pathlib
import re
import struct
import subprocess
import sys

sys.path.insert(0, str(pathlib.Path(__file__).parent))

import emulator  # noqa: E402
import masking  # noqa: E402
import stack_depth  # noqa: E402

TICK_PERIOD_CYCLES = 8001        # TC0 at 8 MHz, CC0 = 8000 in MFRQ
TICK_LIMIT_CYCLES = 800          # 10 % of the period
TICK_GOAL_CYCLES = 400
FLASH_LIMIT_BYTES = 32 * 1024
RAM_LIMIT_BYTES = 4 * 1024
COLD, ZERO_WAIT, EVERY_ACCESS = emulator.PRICINGS

NOT_YET = "not yet in the firmware"

PIN_INT1 = 17
# PORT group 0 (PA) on its bridge and on the I/O port; the IN register.
PORT_APB = 0x40002800
PORT_IOBUS = 0x60000000
PORT_IN = 0x20

# SERCOM0 to 4 on APB C, SERCOM5 on APB D; the USART's DATA and INTFLAG
# registers and INTFLAG's data-register-empty and receive-complete bits.
SERCOM_BASES = (0x42000000, 0x42000400, 0x42000800, 0x42000C00, 0x42001000, 0x43000400)
USART_INTFLAG = 0x18
USART_DATA = 0x28
USART_DRE = 1 << 0
USART_RXC = 1 << 2
ADXL345_RAW_G = 0.0039

# The registers whose flags the bounded waits poll, each left busy in
# peripheral memory (plain memory here: a flag the code waits on never
# comes unless the benchmark writes it).
GCLK_SYNCBUSY = 0x40001804
GCLK_SYNCBUSY_GENERATORS = 0x1FF << 2       # GENCTRL0..8 busy: bits 2 to 10
OSCCTRL_STATUS = 0x40000C0C
OSCCTRL_OSC16MRDY = 1 << 4
SYSTICK_CSR = 0xE000E010
SERCOM_SYNCBUSY = 0x1C
SERCOM_SYNCBUSY_SWRST_ENABLE = 0x3
I2CM_INTFLAG = 0x18
I2C_BUS_TIMEOUT = 5                         # TwoWire::kBusTimeout
WDT_SYNCBUSY = 0x40001C08
WDT_SYNCBUSY_ENABLE_WEN = 0x6
TC0_SYNCBUSY = 0x42002010
TC0_SYNCBUSY_ALL = 0xFF
NVMCTRL_INTFLAG = 0x41004014
NVMCTRL_CMD_PBC = 0x44
WIRE_SERCOM, SERIAL_SERCOM = 0, 3           # board/include/board_pins.h


@dataclasses.dataclass
class Figure:
    what: str
    counts: emulator.Counts | None       # None: not yet in the firmware
    path: str
    per: int = 1                         # the counts are of this many units (bytes)
    wrong: bool = False                  # the routine ran and gave a wrong result

    @property
    def cycles(self) -> float | None:
        """The figure that counts: a cold cache."""
        return self.priced(COLD)

    def priced(self, pricing: str) -> float | None:
        return None if self.counts is None else self.counts.priced(pricing) / self.per

    def share(self) -> str:
        if self.counts is None:
            return ""
        return f"{100.0 * self.cycles / TICK_PERIOD_CYCLES:.2f} %"

    def text(self, pricing: str) -> str:
        value = self.priced(pricing)
        if value is None:
            return ("wrong result" if self.wrong else NOT_YET) if pricing == COLD else ""
        return f"{value:.1f}" if value != int(value) else f"{int(value)}"

    def peripheral_text(self) -> str:
        if self.counts is None:
            return ""
        value = self.counts.peripheral_accesses / self.per
        return f"{value:.1f}" if value != int(value) else f"{int(value)}"


def crc16_modbus(data: bytes) -> int:
    crc = 0xFFFF
    for byte in data:
        crc ^= byte
        for _ in range(8):
            crc = (crc >> 1) ^ 0xA001 if crc & 1 else crc >> 1
    return crc


def as_float(word: int) -> float:
    return struct.unpack("<f", struct.pack("<I", word & 0xFFFFFFFF))[0]


def single(value: float) -> float:
    return struct.unpack("<f", struct.pack("<f", value))[0]


class Bench:
    """One image on the emulator. `layout` is the image whose layout table
    gives the records' field offsets: the measuring sibling's, for a product
    image built from the same firmware objects but without the table."""

    def __init__(self, elf: pathlib.Path, layout: emulator.Image | None = None):
        self.image = emulator.Image(elf)
        self.layout = layout or self.image
        self.m = emulator.Machine(self.image)
        self.m.construct(stack_depth.read_constructors(elf, stack_depth.read_functions(elf)))
        self.stack_seen: dict[str, int] = {}  # deepest stack each measured routine reached
        self.sites = masking.sites(elf)
        self.masked_seen: dict[str, tuple[emulator.Counts, str]] = {}  # longest span of each site
        self.failures: list[str] = []

    def wrong(self, what: str, detail: str) -> Figure:
        """A measured routine whose result is wrong: reported and failed."""
        self.failures.append(f"{what}: {detail}")
        return Figure(what, None, detail, wrong=True)

    # ---- helpers ---------------------------------------------------------------

    def routine(self, name: str) -> str | None:
        """The symbol of a firmware routine by its plain name, whatever its parameters."""
        prefix = f"_Z{len(name)}{name}"
        hits = [n for n in self.image.symbols if n == name or n.startswith(prefix)]
        return hits[0] if len(hits) == 1 else None

    def member(self, record: str, name: str, parameters: str = "") -> str | None:
        """The symbol of a member function `record::name`, of the mangled
        `parameters` if given, else whatever its parameters."""
        prefix = f"_ZN{len(record)}{record}{len(name)}{name}E{parameters}"
        hits = [n for n in self.image.symbols if n == prefix or not parameters and n.startswith(prefix)]
        return hits[0] if len(hits) == 1 else None

    def config(self, field: str, value) -> None:
        address = self.m.address("config_impacto") + self.layout.field("stconfig_impacto", field)
        if isinstance(value, float):
            self.m.write_float(address, value)
        else:
            size = 2 if field.startswith("iretardo") else 1
            self.m.write(address, value, size)

    def field(self, record: str, base: str, field: str) -> int:
        return self.m.address(base) + self.layout.field(record, field)

    def measure(self, function: str, *args, prepare, **options) -> emulator.Run:
        """Runs twice from the same state: the count must be the same."""
        runs = []
        for _ in range(2):
            self.m.reset()
            prepare()
            runs.append(self.m.call(function, *args, **options))
        if runs[0].counts != runs[1].counts:
            raise RuntimeError(f"{function}: {runs[0].counts} then {runs[1].counts} from the same state")
        self.stack_seen[function] = max(self.stack_seen.get(function, 0), runs[1].stack_bytes)
        for span in runs[1].masked:
            site = self.sites.site(span.function, span.caller)
            seen = self.masked_seen.get(site)
            if seen is None or span.counts.priced(COLD) > seen[0].priced(COLD):
                self.masked_seen[site] = (span.counts, f"in a run of `{demangle([function])[0]}`")
        return runs[1]

    def masked(self, site: str, path: str, function: str | None = None, *args, prepare) -> None:
        """The masked span of `site`, reached by calling `function` (the site
        itself by default) from the state `prepare` sets."""
        run = self.measure(function or site, *args, prepare=prepare, until_unmasked=True)
        span = run.masked[0]
        if self.sites.site(span.function, span.caller) != site:
            raise RuntimeError(f"{function or site}: first masked span in {span.function}, not in {site}")
        seen = self.masked_seen.get(site)
        if seen is None or span.counts.priced(COLD) >= seen[0].priced(COLD):
            self.masked_seen[site] = (span.counts, path)

    def set_int1(self, level: int) -> None:
        """The accelerometer's INT1 pin as the tick reads it, inline from
        PORT's IN register in either image (every pin of the group at that
        level; the tick reads no other), through the bridge and through the
        single-cycle I/O port alike; and the stand-in's level that
        digitalRead returns in the measuring image."""
        if "stand_in_pin_level" in self.image.symbols:
            self.m.write(self.m.address("stand_in_pin_level") + PIN_INT1, level, 1)
        for base in (PORT_APB, PORT_IOBUS):
            self.m.write(base + PORT_IN, 0xFFFFFFFF if level else 0, 4)

    def i2c_samples(self, samples, tail: bytes = b"") -> None:
        if "stand_in_i2c_stream" not in self.image.symbols:
            return  # nothing in the image talks I2C yet
        stream = b"".join(struct.pack("<hhh", *s) for s in samples) + tail
        self.m.set("stand_in_i2c_present", 1)
        self.m.write_bytes(self.m.address("stand_in_i2c_stream"), stream)
        self.m.set("stand_in_i2c_stream_length", len(stream))
        self.m.set("stand_in_i2c_stream_next", 0)

    # ---- the tick --------------------------------------------------------------

    def tick_cheapest_state(self, levels: str):
        def prepare():
            self.set_int1(0)
            for level in ("leve", "grave"):
                if levels == "disabled":
                    self.config(f"cenable_{level}", 0)
                else:
                    self.config(f"cenable_{level}", 1)
                    self.m.set(f"cimpacto_{level}", 1)
        return prepare

    def tick_worst_state(self, tr_recorded: bool, led_wraps: bool):
        def prepare():
            m = self.m
            for divider in ("cacciones_cada_10ms", "cacciones_cada_100ms", "cacciones_cada_1s"):
                m.set(divider, 9)
            # INT1 high on its third tick: the debounced level rises, data ready.
            self.set_int1(1)
            m.set("cestado_int1", 0)
            m.set("cseguridad_on_int1", 2)
            m.set("cdebug", 1)
            m.set("cmensaje_debug", 0)
            m.set("ctimeout_acelerometro", 5)
            m.set("ctimer_led_estado", 9 if led_wraps else 3)
            for level, threshold in (("leve", 2.0), ("grave", 4.0)):
                self.config(f"cenable_{level}", 1)
                self.config(f"fumbral_impacto_{level}", threshold)
                self.config(f"iretardo_impacto_{level}", 0)
                self.config(f"ctiempo_alarma_impacto_{level}", 5)
                values = m.address(f"fvalores_{level}")
                if tr_recorded:
                    m.write_float(values, 5.0)
                    m.write_float(values + 4, 4.5)
            m.write_float(m.address("fmedida"), 10.0)
        return prepare

    def tick_figures(self) -> tuple[list[Figure], Figure]:
        tick = self.routine("interrupcion_timer_cada_miliseg")
        cheap = {f"both levels {k}, INT1 low, no divider step": self.tick_cheapest_state(k)
                 for k in ("disabled", "latched")}
        worst = {}
        for tr in (True, False):
            for led in (True, False):
                worst[("tr recorded, pk rises" if tr else "tr recorded now") +
                      (", LED phase wraps" if led else "")] = self.tick_worst_state(tr, led)

        def run_all(function, states):
            return {name: self.measure(function, prepare=p) for name, p in states.items()}

        figures = []
        measured = [("TC0_Handler", "`TC0_Handler` with interrupt entry and exit",
                     emulator.interrupt_entry_and_exit())]
        if tick is not None:  # not inlined into the handler
            measured.insert(0, (tick, "`interrupcion_timer_cada_miliseg`", emulator.Counts()))
        for function, label, around in measured:
            low = run_all(function, cheap)
            name_low = min(low, key=lambda n: low[n].cycles)
            figures.append(Figure(f"{label}, cheapest path", low[name_low].counts + around, name_low))
            high = run_all(function, worst)
            name_high = max(high, key=lambda n: high[n].cycles)
            what = f"{label}, worst path"
            if self.both_latched(worst[name_high], function):
                path = "INT1 debounced high, both levels latch, 100 ms and 1 s steps; " + name_high
                figures.append(Figure(what, high[name_high].counts + around, path))
            else:
                figures.append(self.wrong(what, "the worst path's state did not latch both levels"))
            worst_state = worst[name_high]
        # What the unconfirmed cache size moves: the same worst path with
        # the other size the table names.
        self.m.use_cache(lines=emulator.table()["flash_cache_lines_other"])
        try:
            self.tick_worst_other_cache = self.measure("TC0_Handler", prepare=worst_state).counts + around
        finally:
            self.m.use_cache()
        return figures, figures[-1]

    def both_latched(self, prepare, function) -> bool:
        self.m.reset()
        prepare()
        self.m.call(function)
        return (self.m.get("cimpacto_grave"), self.m.get("cimpacto_leve"), self.m.get("cacciones_cada_1s"),
                self.m.get("cdatos_ready")) == (1, 1, 0, 1)

    # ---- interrupts masked ---------------------------------------------------------

    def masking_figures(self) -> tuple[list[Figure], list[str]]:
        """Every site that masks interrupts, each in the state that keeps it
        masked longest; and the sites no run reached."""
        def at(name):
            return self.routine(name) or name

        load = at("cargar_estructuras_configuracion")
        area = self.image.find("_dataeeprom_storage")
        for fill, why in ((0xFF, "stored settings all 0xFF: two full divisions, every field repaired"),
                          (0x00, "stored settings all 0x00: every field repaired")):
            if load in self.sites.functions and area is not None:
                self.masked(load, why, prepare=lambda fill=fill: self.m.write_bytes(
                    area.address, bytes([fill]) * area.size))
        release = self.image.find("liberar_datos_ready")
        if release is not None and release.name in self.sites.functions:
            def released():
                self.m.set("cestado_int1", 0)
                self.m.set("cdatos_ready", 1)
            self.masked(release.name, "line low: the flag cleared", prepare=released)
        message = at("imprimir_mensaje_debug")
        if message in self.sites.functions:
            def posted():
                self.m.set("cdebug", 1)
                self.m.set("cmensaje_debug", 1)
            self.masked(message, "the code printed still posted: cleared", message, emulator.LP_SRAM[0],
                        prepare=posted)
        figures = []
        for site in sorted(self.masked_seen, key=lambda s: -self.masked_seen[s][0].priced(COLD)):
            counts, path = self.masked_seen[site]
            figures.append(Figure(f"interrupts masked in `{demangle([site])[0]}`", counts, path))
        return figures, [s for s in self.sites.functions if s not in self.masked_seen]

    # ---- the measure step --------------------------------------------------------

    @staticmethod
    def worst_magnitude() -> tuple[list[int], float]:
        counts = [-4096, -4096, -4096]
        total = sum(c * c for c in counts)
        root = 0
        while (root + 1) * (root + 1) < total:
            root += 1
        return counts, single(root * ADXL345_RAW_G)

    def measure_step_figure(self) -> Figure:
        counts, expected = self.worst_magnitude()
        what = "measure step, magnitude of (-4096, -4096, -4096), firmware code"
        loop, read = self.routine("loop"), self.routine("leer_registro")
        sample = self.image.find("acMedida")
        if loop is None or read is None:
            return Figure(what, None, "")

        def prepare():
            m = self.m
            m.write(self.field("sttest", "test", "en_test"), 0, 1)
            m.set("cdatos_ready", 1)
            m.set("cestado_int1", 0)
            m.set("ctimeout_acelerometro", 10)
            m.set("cmuestras_filtro", 15)
            self.config("ceje", 3)
            self.config("cenable_leve", 1)
            self.config("cenable_grave", 1)
            self.i2c_samples([counts] * 15, tail=b"\x02")
            if sample is not None:  # the average leaves the same counts there
                for axis, value in zip(("acc_x", "acc_y", "acc_z"), counts):
                    m.write(sample.address + self.layout.field("aceleracion", axis), value, 2)

        window = emulator.Window(after_return_of=read, until_store_to=self.m.address("fmedida"))
        run = self.measure(loop, prepare=prepare, window=window)
        if not window.closed:
            return self.wrong(what, "no store to `fmedida` after the INT_SOURCE read")
        got = self.m.read_float(self.m.address("fmedida"))
        if got != expected:
            return self.wrong(what, f"`fmedida` {got}, not {expected}")
        return Figure(what, run.counts, f"from the INT_SOURCE read to the store of `fmedida` ({expected:.4f} g)")

    def subtraction_figure(self) -> Figure:
        counts, expected = self.worst_magnitude()
        run = self.measure("bench_measure_by_subtraction", *counts, prepare=lambda: None)
        what = "measure step, magnitude of (-4096, -4096, -4096), loop of subtractions"
        if as_float(run.result) != expected:
            return self.wrong(what, f"{as_float(run.result)}, not {expected}")
        return Figure(what, run.counts, f"{int(round(expected / ADXL345_RAW_G))} rounds, then the scaling to g")

    # ---- the PC link -------------------------------------------------------------

    @staticmethod
    def frame(length: int = 128) -> bytes:
        body = b"@KOV" + bytes([length]) + bytes((7 * i + 3) & 0xFF for i in range(length - 7))
        crc = crc16_modbus(body)
        return body + bytes([crc >> 8, crc & 0xFF])

    def crc_figure(self) -> Figure:
        what = "`calculo_crc16`, per byte"
        crc = self.routine("calculo_crc16")
        if crc is None:
            return Figure(what, None, "")
        data = self.frame()
        buffer = emulator.LP_SRAM[0]

        def prepare():
            self.m.write_bytes(buffer, data)

        full = self.measure(crc, buffer, len(data), prepare=prepare)
        if full.result & 0xFFFF != crc16_modbus(data):
            return self.wrong(what, f"CRC {full.result & 0xFFFF:#06x}, not {crc16_modbus(data):#06x}")
        empty = self.measure(crc, buffer, 0, prepare=prepare)
        return Figure(what, full.counts - empty.counts,
                      f"over 128 bytes, watchdog kick included; {empty.cycles} cycles per call", per=len(data))

    def frame_figure(self) -> Figure:
        what = "`verificar_trama`, valid 128-byte frame"
        check = self.routine("verificar_trama")
        if check is None:
            return Figure(what, None, "")
        data = self.frame()
        buffer = emulator.LP_SRAM[0]
        run = self.measure(check, buffer, len(data), prepare=lambda: self.m.write_bytes(buffer, data))
        if run.result & 0xFF != 1:
            return self.wrong(what, f"returned {run.result & 0xFF} for a valid frame, not 1")
        return Figure(what, run.counts, "header, length and CRC over 126 bytes")

    # ---- the board's handlers ------------------------------------------------------

    def handler(self, name: str) -> bool:
        """Whether the image has a handler of its own by that name (not left
        to Default_Handler)."""
        own, default = self.image.symbols.get(name), self.image.symbols.get("Default_Handler")
        return own is not None and (default is None or own.address != default.address)

    def systick_figure(self) -> Figure:
        what = "`SysTick_Handler` with interrupt entry and exit"
        if not self.handler("SysTick_Handler"):
            return Figure(what, None, "")
        run = self.measure("SysTick_Handler", prepare=lambda: None)
        return Figure(what, run.counts + emulator.interrupt_entry_and_exit(), "the 1 ms count of `millis()`")

    def serial_figures(self) -> list[Figure]:
        """The serial port's SERCOM handler: a byte received and one sent in
        the same interrupt, its longest path."""
        figures = []
        begin, write, read = self.member("Uart", "begin"), self.member("Uart", "write", "h"), self.member("Uart", "read")
        for n, base in enumerate(SERCOM_BASES):
            name = f"SERCOM{n}_Handler"
            if not self.handler(name):
                continue
            what = f"`{name}` with interrupt entry and exit"
            if begin is None or write is None or read is None:
                figures.append(Figure(what, None, ""))
                continue

            def prepare(base=base):
                m = self.m
                serial = m.address("Serial1")
                m.call(begin, serial, 38400)
                m.call(write, serial, 0x55)
                m.write(base + USART_DATA, 0xA5, 2)
                m.write(base + USART_INTFLAG, USART_RXC | USART_DRE, 1)
                m.on_read(base + USART_DATA, base + USART_INTFLAG, USART_DRE, 1)

            run = self.measure(name, prepare=prepare)
            sent = self.m.read(base + USART_DATA, 2)
            received = self.m.call(read, self.m.address("Serial1")).result
            if (sent, received) != (0x55, 0xA5):
                figures.append(self.wrong(what, f"sent {sent:#x} and received {received:#x}, not 0x55 and 0xa5"))
                continue
            figures.append(Figure(what, run.counts + emulator.interrupt_entry_and_exit(),
                                  "a byte received into the ring and one sent from it"))
        return figures

    # ---- bounded waits -------------------------------------------------------------

    def wait_figures(self) -> list[Figure]:
        """Each kind of wait on a hardware flag, run with its flag withheld:
        the routine must return (the wait gives the flag up) with its
        failure result, after no fewer cycles than its bounds in the cycle
        table: a polling loop cheaper than the table's price of a turn would
        give a slow flag up early on the chip."""
        if "stand_in_pin_level" in self.image.symbols:
            return []  # the stand-ins wait for nothing
        t = emulator.table()
        turn = t["poll_turn"]  # one turn of a poll as board/include/board_wait.h prices it
        m = self.m

        def floor(*bounds: str) -> int:
            return sum((t[b] // turn) * turn for b in bounds)

        serial, wire = self.image.symbols.get("Serial1"), self.image.symbols.get("Wire")
        cases = [
            ("start-up with GCLK's SYNCBUSY, OSC16MRDY's fall and SysTick's count withheld",
             self.member("board", "start"), (),
             lambda: (m.write(GCLK_SYNCBUSY, GCLK_SYNCBUSY_GENERATORS, 4), m.write(OSCCTRL_STATUS, OSCCTRL_OSC16MRDY, 4)),
             ("bound_sync",) * 3 + ("bound_clock_ready", "bound_start_wait"), None,
             "three generator syncs, the oscillator's stop, the 1 ms wait: each to its bound"),
            ("`Uart::begin` with the USART's SYNCBUSY withheld", self.member("Uart", "begin"),
             (serial.address if serial else 0, 38400),
             lambda: m.write(SERCOM_BASES[SERIAL_SERCOM] + SERCOM_SYNCBUSY, SERCOM_SYNCBUSY_SWRST_ENABLE, 4),
             ("bound_sync",) * 2, None, "reset and enable, each to its bound"),
            ("`TwoWire::endTransmission` with the I2C master's MB and SB withheld",
             self.member("TwoWire", "endTransmission"), (wire.address if wire else 0, 1),
             lambda: m.write(SERCOM_BASES[WIRE_SERCOM] + I2CM_INTFLAG, 0, 1),
             ("bound_bus_phase",), I2C_BUS_TIMEOUT, "the address phase to its bound, then the master set up again: 5"),
            ("`setup_timerTC0` with TC0's SYNCBUSY withheld", self.routine("setup_timerTC0"), (1, 8000),
             lambda: m.write(TC0_SYNCBUSY, TC0_SYNCBUSY_ALL, 4), ("bound_sync",) * 7, None,
             "six syncs and the reset's SWRST, each to its bound"),
            ("`wdt_enable` with the watchdog's SYNCBUSY withheld", self.routine("wdt_enable"), (8,),
             lambda: m.write(WDT_SYNCBUSY, WDT_SYNCBUSY_ENABLE_WEN, 4), ("bound_wdt_sync",) * 3, None,
             "ENABLE cleared, WEN cleared, ENABLE set: each to its bound"),
            ("`FlashClass::ejecutar_orden` with NVMCTRL's READY withheld", self.member("FlashClass", "ejecutar_orden"),
             (0, NVMCTRL_CMD_PBC), lambda: m.write(NVMCTRL_INTFLAG, 0, 1), ("bound_nvm_ready",), 0,
             "a page-buffer clear to its bound: the command failed"),
        ]
        figures = []
        for what, function, args, prepare, bounds, result, path in cases:
            if function is None:
                figures.append(Figure(what, None, ""))
                continue
            run = self.measure(function, *args, prepare=prepare)
            least = floor(*bounds)
            if result is not None and (run.result & 0xFF) != result:
                figures.append(self.wrong(what, f"gave {run.result & 0xFF}, not {result}"))
            elif run.counts.priced(ZERO_WAIT) < least:
                figures.append(self.wrong(what, f"{run.counts.priced(ZERO_WAIT)} cycles at zero wait, fewer than "
                                                f"its bounds' {least}: a turn costs less than the table's {turn}"))
            else:
                figures.append(Figure(what, run.counts, f"{path} (bounds {least} cycles)"))
        return figures

    # ---- the average ---------------------------------------------------------------

    def average_figure(self) -> Figure:
        what = "averaging of 15 samples, without the I2C time"
        average = self.routine("media_aceleracion")
        if average is None:
            return Figure(what, None, "")
        samples = [(-4096 + 517 * i, 4095 - 263 * i, (-1) ** i * 37 * i) for i in range(15)]
        expected = [int(sum(s[a] for s in samples) / 15) for a in range(3)]  # truncates toward zero
        out = emulator.LP_SRAM[0]

        def prepare():
            self.m.set("cmuestras_filtro", 15)
            for flag in ("test_rapido", "test_acelerometro"):
                self.m.write(self.field("sttest", "test", flag), 0, 1)
            self.i2c_samples(samples)
            for i in range(3):
                self.m.write(out + 2 * i, 0x5555, 2)

        run = self.measure(average, out, out + 2, out + 4, prepare=prepare, exclude=("_ZN7TwoWire",))
        got = [self.m.read(out + 2 * i, 2, signed=True) for i in range(3)]
        if got != expected:
            return self.wrong(what, f"averages {got}, not {expected}")
        return Figure(what, run.counts,
                      f"15 reads of 6 bytes; the stand-in I2C calls ({run.excluded_cycles} cycles) left out")


# ---- size ----------------------------------------------------------------------------

@dataclasses.dataclass
class Size:
    berkeley: str
    flash: int
    ram_static: int
    bench: int
    settings_area: int  # the settings' flash area, outside the image


# The settings' flash area: a NOLOAD section in the RWWEE section, not part
# of the image (arm-none-eabi-size counts it as bss).
SETTINGS_AREA = ".datos_flash"


def size_report(elf: pathlib.Path) -> Size:
    berkeley = subprocess.run(["arm-none-eabi-size", elf.name], cwd=elf.parent, check=True,
                              capture_output=True, text=True).stdout.rstrip()
    sections = {}
    for line in subprocess.run(["arm-none-eabi-size", "-A", str(elf)], check=True,
                               capture_output=True, text=True).stdout.splitlines():
        parts = line.split()
        if len(parts) == 3 and parts[0].startswith(".") and parts[1].isdigit():
            sections[parts[0]] = (int(parts[1]), int(parts[2]))
    in_flash = sum(s for name, (s, a) in sections.items()
                   if a < emulator.SRAM[0] and name not in (".bench_info", SETTINGS_AREA) and not name.startswith((".debug", ".comment", ".ARM.attributes")))
    data = sections.get(".data", (0, 0))[0]
    bss = sections.get(".bss", (0, 0))[0]
    return Size(berkeley, in_flash + data, data + bss, sections.get(".bench", (0, 0))[0],
                sections.get(SETTINGS_AREA, (0, 0))[0])


def demangle(names: list[str]) -> list[str]:
    out = subprocess.run(["arm-none-eabi-c++filt"], input="\n".join(names), check=True,
                         capture_output=True, text=True).stdout.splitlines()
    return [re.sub(r"\(.*\)$", "", n.replace("(anonymous namespace)::", "")) for n in out]


# ---- report ----------------------------------------------------------------------------

def report(elf: pathlib.Path, measuring_elf: pathlib.Path | None = None) -> tuple[str, list[str]]:
    """The figures of the image `elf`; those that need the stand-in board
    services (the samples on the I2C bus) from its measuring sibling."""
    measuring = Bench(measuring_elf) if measuring_elf is not None and measuring_elf != elf else None
    bench = Bench(elf, layout=measuring.image if measuring else None)
    tick_figures, tick_worst = bench.tick_figures()
    on_samples = measuring or bench
    figures = tick_figures + [bench.systick_figure()] + bench.serial_figures()
    figures += [on_samples.measure_step_figure(), on_samples.subtraction_figure(), bench.crc_figure(),
                bench.frame_figure(), on_samples.average_figure()]
    figures += bench.wait_figures()
    masked, unmeasured = bench.masking_figures()
    figures += masked
    size = size_report(elf)
    stack = stack_depth.analyse(elf, elf.parent)
    ram_total = size.ram_static + stack.total

    failures = [f"interrupts masked in {demangle([s])[0]}: no run of the benchmark reaches it" for s in unmeasured]
    failures += bench.failures + (measuring.failures if measuring else [])
    if tick_worst.cycles is not None and tick_worst.cycles > TICK_LIMIT_CYCLES:  # None: failed as wrong
        failures.append(f"tick worst path {tick_worst.cycles} cycles > {TICK_LIMIT_CYCLES}")
    if size.flash > FLASH_LIMIT_BYTES:
        failures.append(f"flash {size.flash} B > {FLASH_LIMIT_BYTES} B")
    if ram_total > RAM_LIMIT_BYTES:
        failures.append(f"RAM {ram_total} B (static and stack) > {RAM_LIMIT_BYTES} B")
    # The emulated runs cross-check the static analysis: no run may go deeper.
    for b, analysis in ((bench, stack), (measuring, stack_depth.analyse(measuring_elf, measuring_elf.parent)
                                         if measuring else None)):
        for function, seen in (b.stack_seen.items() if b else ()):
            if seen > analysis.bound(function):
                failures.append(f"{b.image.path.name}: {function} used {seen} B of stack, above its static bound "
                                f"{analysis.bound(function)} B")
    if not stack.bounded:
        failures.append("stack depth unbounded: " + "; ".join(stack.reasons))

    lines = [f"Size report of `build-target/{elf.name}` (`arm-none-eabi-size`):", "", "```", size.berkeley, "```",
             ""]
    entries = f", of which {size.bench} B are the benchmark's entry points (`.bench`)" if size.bench else ""
    area = (f"; the settings' area outside the image (`{SETTINGS_AREA}`, {size.settings_area} B in the "
            "RWWEE section) is not counted, though the size report's bss column holds it" if size.settings_area else "")
    lines.append(f"- Flash: {size.flash} B of 131072 (limit {FLASH_LIMIT_BYTES}){entries}{area}.")
    lines.append(f"- RAM: {size.ram_static} B of data and bss, {stack.total} B of worst stack (the main loop's, then "
                 "the deepest handler of each priority level, nested from the least urgent), "
                 f"{ram_total} B in all of 16384 (limit {RAM_LIMIT_BYTES}).")
    lines.append(f"- Stack, main loop: {stack.thread.depth} B: {' > '.join(demangle(stack.thread.chain))}.")
    for name, path in sorted(stack.handlers, key=lambda h: -stack_depth.INTERRUPT_LEVELS.get(h[0], 0)):
        lines.append(f"- Stack, {name}, priority level {stack_depth.INTERRUPT_LEVELS.get(name)}: {path.depth} B + {stack_depth.EXCEPTION_FRAME_BYTES} B exception frame: "
                     f"{' > '.join(demangle(path.chain))}.")
    lines += ["", "| Measured | Cycles, cold cache | Share of the 8001-cycle tick | Zero wait | Every access waits "
              "| Peripheral accesses | Path |", "|---|---:|---:|---:|---:|---:|---|"]
    for f in figures:
        lines.append(f"| {f.what} | {f.text(COLD)} | {f.share()} | {f.text(ZERO_WAIT)} | {f.text(EVERY_ACCESS)} "
                     f"| {f.peripheral_text()} | {f.path} |")
    read_pin = bench.routine("digitalRead")
    pin_cost = (f"`digitalRead` takes {bench.measure(read_pin, PIN_INT1, prepare=lambda: None).cycles} cycles here"
                if read_pin else "the firmware calls no `digitalRead`: the tick reads INT1 inline from PORT's IN register")
    if bench.routine("interrupcion_timer_cada_miliseg") is None:
        pin_cost += (". The tick's code (`interrupcion_timer_cada_miliseg`) is inlined into `TC0_Handler`, "
                     "so the handler's rows are the tick's")
    board_services = ("Board services count with the stand-ins' own cost; "
                      if "stand_in_pin_level" in bench.image.symbols else "Board services are the board layer's; ")
    table = emulator.table()
    lines += ["", f"Flash: {table['flash_wait_states']} wait state on each instruction fetch and load from flash "
              f"that misses the NVMCTRL cache ({table['flash_cache_lines']} lines of {table['flash_cache_line_bytes']} B, "
              "direct-mapped, empty when the measured code starts: the size is not confirmed for this part). "
              f"Interrupt entry costs {table['interrupt_entry']} cycles and the vector read, the exit "
              f"(not in our sources, taken as {table['interrupt_exit']}) the fetch of the interrupted code "
              "again. Peripheral accesses go through the APB bridges, whose own wait is not priced. "
              f"{board_services}{pin_cost}."]
    verdict = "within" if tick_worst.cycles is not None and tick_worst.cycles <= TICK_LIMIT_CYCLES else "OVER"
    goal = "met" if tick_worst.cycles is not None and tick_worst.cycles <= TICK_GOAL_CYCLES else "not met"
    lines += ["", f"Tick worst path: {tick_worst.text(COLD)} cycles cold-cache, {verdict} the limit of "
              f"{TICK_LIMIT_CYCLES} (goal {TICK_GOAL_CYCLES}: {goal}); "
              f"{bench.tick_worst_other_cache.priced(COLD)} with a cache of {table['flash_cache_lines_other']} lines."]
    return "\n".join(lines), failures


def main() -> int:
    root = pathlib.Path(__file__).resolve().parents[2]
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--elf", type=pathlib.Path, default=root / "build-target" / "korvalt.elf",
                        help="the image measured (default: build-target/korvalt.elf, the product)")
    parser.add_argument("--measuring", type=pathlib.Path, default=None, metavar="ELF",
                        help="its measuring sibling with the stand-in board services, for the figures that need "
                        "samples on the bus (default: korvalt-bench.elf beside the image, if there is one)")
    parser.add_argument("--figure", type=pathlib.Path, metavar="FILE",
                        help="write the README's section of these figures to FILE (bench/readme_figures.py)")
    args = parser.parse_args()
    measuring = args.measuring or args.elf.parent / "korvalt-bench.elf"
    if args.measuring is None and not measuring.exists():
        measuring = None  # an image with the stand-ins measures itself
    section, failures = report(args.elf, measuring)
    print(section)
    if args.figure:
        args.figure.write_text(section + "\n")
    for failure in failures:
        print(f"FAIL: {failure}", file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
