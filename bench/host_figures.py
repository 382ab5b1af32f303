#!/usr/bin/python3
"""korvalt-sim's host speed at rest and its memory, as the README states them.

Runs build/bin/sim_run_bench's rest loads (the whole tool, as people run
it, on the device at rest for 60 virtual seconds: without a serial
endpoint and with a pseudo-terminal) five times each and prints the
README's figures: the median and the slowest speed in virtual seconds per
CPU second, the peak resident memory, the machine they were measured on,
and where the host instructions go as valgrind's callgrind counts them (a
figure the machine's load does not move), with the instruction budget
bench/sim_instructions.py holds the floor to. With --figure FILE they go
to FILE as the README's section (registered in bench/readme_figures.py).
With --against OTHER_BENCH the two benchmarks (another build's
sim_run_bench) run in turns, side by side, and both figures are printed
(nothing is written). The memory goal (under 50 MB) is checked by the
benchmark itself.
"""

from __future__ import annotations

import argparse
import dataclasses
import json
import os
import pathlib
import re
import statistics
import subprocess
import sys
import tempfile

sys.path.insert(0, str(pathlib.Path(__file__).parent))

from sim_instructions import FLOOR, REST_BUDGET  # noqa: E402

VIRTUAL_SECONDS = 60  # the benchmark's span (kSpan in bench/sim_run_bench.cpp)
AT_REST = "korvalt_sim/rest/no_endpoint"
AT_REST_PTY = "korvalt_sim/rest/pty"

REPETITIONS = 5


def cpu_model() -> str:
    for line in pathlib.Path("/proc/cpuinfo").read_text().splitlines():
        if line.startswith("model name"):
            return line.split(":", 1)[1].strip()
    return "unknown CPU"


def runs_of(bench: pathlib.Path, repetitions: int, check: bool = True) -> dict[str, list[dict]]:
    """The rest loads' iteration runs by name, each with its speed and memory.
    `check`: fail when the benchmark does (its memory goal); an older build's
    benchmark, run with a filter, may exit 1 for the loads it did not run."""
    with tempfile.TemporaryDirectory() as tmp:
        out = pathlib.Path(tmp) / "speed.json"
        # A tenth of a second a run: a speed is checked within a factor, and
        # the median of five already stands against one run slowed.
        subprocess.run([bench, "--benchmark_filter=^korvalt_sim/rest/", "--benchmark_min_time=0.1",
                        f"--benchmark_repetitions={repetitions}", "--benchmark_report_aggregates_only=false",
                        f"--benchmark_out={out}", "--benchmark_out_format=json"],
                       check=check, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        reported = [b for b in json.loads(out.read_text())["benchmarks"] if b.get("run_type") == "iteration"]
    runs = {name: [r for r in reported if r["run_name"] == name] for name in (AT_REST, AT_REST_PTY)}
    for name, of_name in runs.items():
        if len(of_name) != repetitions:
            raise SystemExit(f"{bench}: {len(of_name)} runs of {name} reported, not {repetitions}")
    return runs


# Where the host's instructions go: callgrind's self cost of each function,
# in the parts a reader of the design knows; the first pattern a function's
# name matches takes it.
PARTS = [
    ("the I2C master model", r"SercomI2cMaster::"),
    ("the accelerometer and its signal", r"Accelerometer::|Source::|attach_accelerometer"),
    ("the register-bus calls", r"^board::(register_read|register_write|peripheral_block|spend_code_cycles)\b|"
                               r"VirtualBoard::(find_block|read_register_slow|write_register_slow)"),
    ("timers and events", r"VirtualBoard::|TcCounter::|SysTickTimer::|Watchdog::"),
    ("interrupts", r"InterruptController::|^board::set_primask"),
    ("the port and the clocks", r"Port::|GclkModel::|OscctrlModel::|MclkModel"),
    ("the serial port and the flash models", r"SercomUsartModel::|NvmctrlModel::|FlashMemory::"),
    ("korvalt-sim's timeline and alarm watch", r"^korvalt::sim::"),
]
LOADER = "the loader's start-up"              # the dynamic linker's relocations
# The rest of the benchmark's own functions: the register cells' inline fast
# path (board/sim/host/register_fast_path.h) is inside them.
OWN_CODE = "the firmware's and the board layer's own code with the registers' inline path"
REST = "the C and C++ libraries"
ANNOTATED = re.compile(r"^\s*([\d,]+) \([^)]*\)\s+(\S*?):(.*?)(?: \[(.*)\])?$")


@dataclasses.dataclass
class Profile:
    total: int                     # host instructions of the whole run
    parts: list[tuple[str, int]]   # by PARTS, largest first


def part_of(file: str, function: str, program: str, bench: pathlib.Path) -> str:
    if part := next((name for name, pattern in PARTS if re.search(pattern, function)), None):
        return part
    if file.startswith("./elf/"):
        return LOADER
    if program.endswith(bench.name) and not re.match(r"(std::|__cxx|0x)", function):
        return OWN_CODE
    return REST


def profile(bench: pathlib.Path) -> Profile:
    """One run of the rest load without an endpoint under callgrind (the
    program's start-up included), and its self cost by part."""
    with tempfile.TemporaryDirectory() as tmp:
        out = pathlib.Path(tmp) / "callgrind.out"
        # Only the count matters here: an older build's benchmark, run with
        # a filter, may exit 1 for the loads it did not run.
        subprocess.run(["valgrind", "--tool=callgrind", f"--callgrind-out-file={out}", bench,
                        f"--benchmark_filter=^{AT_REST}$", "--benchmark_min_time=0"], check=False,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if not out.exists():
            raise SystemExit(f"{bench}: callgrind wrote no profile (is valgrind installed?)")
        annotated = subprocess.run(["callgrind_annotate", "--inclusive=no", "--threshold=100", str(out)],
                                   check=True, capture_output=True, text=True).stdout
    total, parts = 0, {}
    for line in annotated.splitlines():
        m = ANNOTATED.match(line)
        if not m or "PROGRAM TOTALS" in line:
            continue
        cost = int(m.group(1).replace(",", ""))
        part = part_of(m.group(2), m.group(3), m.group(4) or "", bench)
        parts[part] = parts.get(part, 0) + cost
        total += cost
    if total == 0:
        raise SystemExit(f"{bench}: callgrind reported no cost")
    return Profile(total, sorted(parts.items(), key=lambda kv: -kv[1]))


def instructions_per_virtual_second(bench: pathlib.Path) -> float:
    return profile(bench).total / VIRTUAL_SECONDS


def speeds_of(runs: list[dict]) -> list[float]:
    return [r["virtual_s_per_cpu_s"] for r in runs]


def speed_text(runs: list[dict]) -> str:
    speeds = speeds_of(runs)
    return f"{statistics.median(speeds):.0f} virtual seconds per CPU second (median of {len(runs)} runs, " \
           f"slowest {min(speeds):.0f})"


def measure(bench: pathlib.Path) -> str:
    runs = runs_of(bench, REPETITIONS)
    # Whole megabytes: the peak moves by a few kilobytes from run to run.
    memory = max(r["peak_rss_MB"] for of_name in runs.values() for r in of_name)
    costs = profile(bench)
    parts = ", ".join(f"{name} {cost / 1e6:.0f}" for name, cost in costs.parts if round(cost / 1e6) > 0)
    return (f"Measured on {cpu_model()} ({os.cpu_count()} cores): `korvalt-sim` at rest runs "
            f"{speed_text(runs[AT_REST])}, with a pseudo-terminal "
            f"{statistics.median(speeds_of(runs[AT_REST_PTY])):.0f} (median); peak resident memory of the "
            f"benchmark's process {memory:.0f} MB (goal: under 50 MB). Floor {FLOOR} virtual seconds per CPU "
            f"second, goal 10000: `scripts/test` holds the floor as a count, failing above "
            f"{REST_BUDGET / 1e6:.2f} million host instructions a virtual second at rest "
            "(`bench/sim_instructions.py`).\n\n"
            f"Where they go (callgrind, self cost of one run of {VIRTUAL_SECONDS} virtual seconds at rest, the "
            f"tool's start-up included, {costs.total / 1e6:.0f} million instructions, in millions): {parts}.")


def compare(bench: pathlib.Path, other: pathlib.Path) -> str:
    """Both benchmarks in turns, so that the machine's load falls on both
    alike: the rest load's speed (the median, and the fastest run, the one
    least slowed by other tenants) and the instructions of its run."""
    runs: dict[pathlib.Path, list[dict]] = {bench: [], other: []}
    for _ in range(REPETITIONS):
        for b in runs:
            runs[b] += runs_of(b, 1, check=False)[AT_REST]
    lines = []
    for b, r in runs.items():
        per_second = instructions_per_virtual_second(b)
        fastest = max(speeds_of(r))
        lines.append(f"{b}: {speed_text(r)}, fastest {fastest:.0f}; {per_second / 1e6:.2f} million host "
                     f"instructions a virtual second (the whole run), {per_second * fastest / 1e9:.1f} billion "
                     "a CPU second in the fastest run")
    return "\n".join(lines)


def main() -> int:
    root = pathlib.Path(__file__).resolve().parents[1]
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--bench", type=pathlib.Path, default=root / "build" / "bin" / "sim_run_bench",
                        help="the speed benchmark (default: build/bin/sim_run_bench)")
    parser.add_argument("--figure", type=pathlib.Path, metavar="FILE",
                        help="write the figures to FILE as the README's section")
    parser.add_argument("--against", type=pathlib.Path, metavar="OTHER_BENCH",
                        help="run this other build's benchmark in turns with it and print both figures")
    args = parser.parse_args()
    if args.against:
        print(compare(args.bench, args.against))
        return 0
    figures = measure(args.bench)
    print(figures)
    if args.figure:
        args.figure.write_text(figures + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
