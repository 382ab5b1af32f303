#!/usr/bin/python3
"""What the firmware costs on the Cortex-M0+: flash, RAM, stack and cycles.

Measures the measuring image (build-target/korvalt-bench.elf, from the `target`
preset): the size report, the worst stack depth, and the cycles of chosen
firmware routines run instruction by instruction on an emulated core, each
as a share of the 8001-cycle period of the 1 ms tick. Fails when the tick's
worst path exceeds 800 cycles (10 % of its period) or the image needs more
than 32 KB of flash or 4 KB of RAM.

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
sys.path.insert(0, str(pathlib.Path(__file__).parents[1]))

import emulator  # noqa: E402
import readme_section  # noqa: E402
import stack_depth  # noqa: E402
import thumb_timing  # noqa: E402

TICK_PERIOD_CYCLES = 8001        # TC0 at 8 MHz, CC0 = 8000 in MFRQ
TICK_LIMIT_CYCLES = 800          # 10 % of the period
TICK_GOAL_CYCLES = 400
FLASH_LIMIT_BYTES = 32 * 1024
RAM_LIMIT_BYTES = 4 * 1024
# Exception exit: our sources give no figure; taken as long as the entry,
# which unstacks the same eight words that the entry stacked.
INTERRUPT_EXIT_CYCLES = thumb_timing.INTERRUPT_ENTRY_CYCLES

NOT_YET = "not yet in the firmware"
README_SECTION = "target-figures"
WRITER = "bench/target/bench_target.py --write-readme"

PIN_INT1 = 17
ADXL345_RAW_G = 0.0039


@dataclasses.dataclass
class Figure:
    what: str
    cycles: float | None   # None: not yet in the firmware
    path: str
    per_tick: bool = True  # shown as a share of the tick period
    wrong: bool = False    # the routine ran and gave a wrong result

    def share(self) -> str:
        if self.cycles is None:
            return ""
        return f"{100.0 * self.cycles / TICK_PERIOD_CYCLES:.2f} %"

    def cycles_text(self) -> str:
        if self.cycles is None:
            return "wrong result" if self.wrong else NOT_YET
        return f"{self.cycles:.1f}" if self.cycles != int(self.cycles) else f"{int(self.cycles)}"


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
    def __init__(self, elf: pathlib.Path):
        self.image = emulator.Image(elf)
        self.m = emulator.Machine(self.image)
        self.stack_seen: dict[str, int] = {}  # deepest stack each measured routine reached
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

    def config(self, field: str, value) -> None:
        address = self.m.address("config_impacto") + self.image.field("stconfig_impacto", field)
        if isinstance(value, float):
            self.m.write_float(address, value)
        else:
            size = 2 if field.startswith("iretardo") else 1
            self.m.write(address, value, size)

    def field(self, record: str, base: str, field: str) -> int:
        return self.m.address(base) + self.image.field(record, field)

    def measure(self, function: str, *args, prepare, **options) -> emulator.Run:
        """Runs twice from the same state: the count must be the same."""
        runs = []
        for _ in range(2):
            self.m.reset()
            prepare()
            runs.append(self.m.call(function, *args, **options))
        if runs[0].cycles != runs[1].cycles:
            raise RuntimeError(f"{function}: {runs[0].cycles} then {runs[1].cycles} cycles from the same state")
        self.stack_seen[function] = max(self.stack_seen.get(function, 0), runs[1].stack_bytes)
        return runs[1]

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
            self.m.write(self.m.address("stand_in_pin_level") + PIN_INT1, 0, 1)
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
            m.write(m.address("stand_in_pin_level") + PIN_INT1, 1, 1)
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
        for function, label, around in ((tick, "`interrupcion_timer_cada_miliseg`", 0),
                                        ("TC0_Handler", "`TC0_Handler` with interrupt entry and exit",
                                         thumb_timing.INTERRUPT_ENTRY_CYCLES + INTERRUPT_EXIT_CYCLES)):
            low = run_all(function, cheap)
            name_low = min(low, key=lambda n: low[n].cycles)
            figures.append(Figure(f"{label}, cheapest path", low[name_low].cycles + around, name_low))
            high = run_all(function, worst)
            name_high = max(high, key=lambda n: high[n].cycles)
            what = f"{label}, worst path"
            if self.both_latched(worst[name_high], function):
                path = "INT1 debounced high, both levels latch, 100 ms and 1 s steps; " + name_high
                figures.append(Figure(what, high[name_high].cycles + around, path))
            else:
                figures.append(self.wrong(what, "the worst path's state did not latch both levels"))
        return figures, figures[-1]

    def both_latched(self, prepare, function) -> bool:
        self.m.reset()
        prepare()
        self.m.call(function)
        return (self.m.get("cimpacto_grave"), self.m.get("cimpacto_leve"), self.m.get("cacciones_cada_1s"),
                self.m.get("cdatos_ready")) == (1, 1, 0, 1)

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
                    m.write(sample.address + self.image.field("aceleracion", axis), value, 2)

        window = emulator.Window(after_return_of=read, until_store_to=self.m.address("fmedida"))
        run = self.measure(loop, prepare=prepare, window=window)
        if not window.closed:
            return self.wrong(what, "no store to `fmedida` after the INT_SOURCE read")
        got = self.m.read_float(self.m.address("fmedida"))
        if got != expected:
            return self.wrong(what, f"`fmedida` {got}, not {expected}")
        return Figure(what, run.cycles, f"from the INT_SOURCE read to the store of `fmedida` ({expected:.4f} g)")

    def subtraction_figure(self) -> Figure:
        counts, expected = self.worst_magnitude()
        run = self.measure("bench_measure_by_subtraction", *counts, prepare=lambda: None)
        what = "measure step, magnitude of (-4096, -4096, -4096), loop of subtractions"
        if as_float(run.result) != expected:
            return self.wrong(what, f"{as_float(run.result)}, not {expected}")
        return Figure(what, run.cycles, f"{int(round(expected / ADXL345_RAW_G))} rounds, then the scaling to g")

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
        per_byte = (full.cycles - empty.cycles) / len(data)
        return Figure(what, per_byte, f"over 128 bytes, watchdog kick included; {empty.cycles} cycles per call")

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
        return Figure(what, run.cycles, "header, length and CRC over 126 bytes")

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
        return Figure(what, run.cycles,
                      f"15 reads of 6 bytes; the stand-in I2C calls ({run.excluded_cycles} cycles) left out")


# ---- size ----------------------------------------------------------------------------

@dataclasses.dataclass
class Size:
    berkeley: str
    flash: int
    ram_static: int
    bench: int
    settings_area: int  # the settings' flash area, outside the image


# The settings' flash area: a NOLOAD section at the top of flash, not part of
# the image (arm-none-eabi-size counts it as bss).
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
    return [re.sub(r"\(.*\)$", "", n).replace("(anonymous namespace)::", "") for n in out]


# ---- report ----------------------------------------------------------------------------

def report(elf: pathlib.Path) -> tuple[str, list[str]]:
    bench = Bench(elf)
    tick_figures, tick_worst = bench.tick_figures()
    figures = tick_figures + [bench.measure_step_figure(), bench.subtraction_figure(), bench.crc_figure(),
                              bench.frame_figure(), bench.average_figure()]
    size = size_report(elf)
    stack = stack_depth.analyse(elf, elf.parent)
    ram_total = size.ram_static + stack.total

    failures = list(bench.failures)
    if tick_worst.cycles is not None and tick_worst.cycles > TICK_LIMIT_CYCLES:  # None: failed as wrong
        failures.append(f"tick worst path {tick_worst.cycles} cycles > {TICK_LIMIT_CYCLES}")
    if size.flash > FLASH_LIMIT_BYTES:
        failures.append(f"flash {size.flash} B > {FLASH_LIMIT_BYTES} B")
    if ram_total > RAM_LIMIT_BYTES:
        failures.append(f"RAM {ram_total} B (static and stack) > {RAM_LIMIT_BYTES} B")
    # The emulated runs cross-check the static analysis: no run may go deeper.
    for function, seen in bench.stack_seen.items():
        if seen > stack.bound(function):
            failures.append(f"{function} used {seen} B of stack, above its static bound {stack.bound(function)} B")
    if not stack.bounded:
        failures.append("stack depth unbounded: " + "; ".join(stack.reasons))

    lines = ["Size report of `build-target/korvalt-bench.elf` (`arm-none-eabi-size`):", "", "```", size.berkeley, "```", ""]
    lines.append(f"- Flash: {size.flash} B of 131072 (limit {FLASH_LIMIT_BYTES}), of which {size.bench} B are the "
                 "benchmark's entry points (`.bench`); the settings' area outside the image "
                 f"(`{SETTINGS_AREA}`, {size.settings_area} B at the top of flash) is not counted, though the "
                 "size report's bss column holds it.")
    lines.append(f"- RAM: {size.ram_static} B of data and bss, {stack.total} B of worst stack, "
                 f"{ram_total} B in all of 16384 (limit {RAM_LIMIT_BYTES}).")
    chains = [("main loop", stack.thread)] + list(stack.handlers)
    for label, path in chains:
        shown = " > ".join(demangle(path.chain))
        frame = "" if label == "main loop" else f" + {stack_depth.EXCEPTION_FRAME_BYTES} B exception frame"
        lines.append(f"- Stack, {label}: {path.depth} B{frame}: {shown}.")
    lines += ["", "| Measured | Cycles | Share of the 8001-cycle tick | Path |", "|---|---:|---:|---|"]
    for f in figures:
        lines.append(f"| {f.what} | {f.cycles_text()} | {f.share()} | {f.path} |")
    read_pin = bench.routine("digitalRead")
    pin_cost = bench.measure(read_pin, PIN_INT1, prepare=lambda: None).cycles if read_pin else 0
    lines += ["", f"Interrupt entry costs {thumb_timing.INTERRUPT_ENTRY_CYCLES} cycles; the exit latency is not in "
              f"our sources and is taken as another {INTERRUPT_EXIT_CYCLES}. Board services count with the "
              f"stand-ins' own cost: the tick's `digitalRead` itself takes {pin_cost} cycles here."]
    verdict = "within" if tick_worst.cycles is not None and tick_worst.cycles <= TICK_LIMIT_CYCLES else "OVER"
    lines += ["", f"Tick worst path: {tick_worst.cycles} cycles, {verdict} the limit of {TICK_LIMIT_CYCLES} "
              f"(goal {TICK_GOAL_CYCLES})."]
    return "\n".join(lines), failures


def main() -> int:
    root = pathlib.Path(__file__).resolve().parents[2]
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--elf", type=pathlib.Path, default=root / "build-target" / "korvalt-bench.elf",
                        help="the measuring image (default: build-target/korvalt-bench.elf)")
    parser.add_argument("--write-readme", nargs="?", const=root / "README.md", type=pathlib.Path,
                        metavar="README", help="rewrite the figures between the markers of README.md")
    parser.add_argument("--check-readme", nargs="?", const=root / "README.md", type=pathlib.Path,
                        metavar="README", help="fail when the figures in README.md are not these")
    args = parser.parse_args()
    section, failures = report(args.elf)
    print(section)
    if args.write_readme:
        readme_section.write(args.write_readme, README_SECTION, section, WRITER)
        print(f"\nwritten to {args.write_readme}")
    if args.check_readme and not readme_section.matches(args.check_readme, README_SECTION, section, WRITER):
        failures.append(f"{args.check_readme}: its device figures are not these; run scripts/figures")
    for failure in failures:
        print(f"FAIL: {failure}", file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
