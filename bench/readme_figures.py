#!/usr/bin/python3
"""Every measured figure of the README, in one register: what produces it
and how scripts/test checks it.

A figure is a generated section of the README (between
`<!-- NAME:begin -->` and `<!-- NAME:end -->`), produced by a command run
from the repository's root that writes the section's text to the file
given in place of `{out}` and exits non-zero when its own run fails (a
missed goal, a wrong result). `--write` rewrites every section from fresh
runs (scripts/figures); `--check` runs the same commands and fails when a
section differs (scripts/test).

A figure the machine cannot move (a size, a cycle count, virtual time,
callgrind's instruction count) must come out exactly as the README states
it. A speed moves with the machine and its load: it is named by a pattern
whose one group is the number, and it passes when it is within the
figure's factor of the README's either way (the section says so itself);
text that names the machine is named by a pattern too and not compared.
Everything else in a section is compared exactly.

To add a figure: put the markers where the README shows it, give the
measuring program an option that writes the section's text, add a
`Figure` to FIGURES below, and run scripts/figures.

  readme_figures.py --write|--check [--readme README] [--only NAME...]
"""

from __future__ import annotations

import argparse
import dataclasses
import pathlib
import re
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, str(pathlib.Path(__file__).parent))

import readme_section  # noqa: E402

ROOT = pathlib.Path(__file__).resolve().parents[1]
WRITER = "scripts/figures (bench/readme_figures.py)"
SPEED_FACTOR = 3.0  # a shared or slower machine: what a speed may be off by


@dataclasses.dataclass(frozen=True)
class Figure:
    section: str                  # the README's markers
    command: tuple[str, ...]      # from the root; "{out}" is the file the section's text goes to
    speeds: tuple[str, ...] = ()  # patterns, one group each: a speed, checked within `factor`
    machine: tuple[str, ...] = ()  # patterns, one group each: text naming the machine, not compared
    factor: float = SPEED_FACTOR

    @property
    def noisy(self) -> bool:
        return bool(self.speeds)


SIM = "build/bin/korvalt-sim"
IMAGE = "build-target/korvalt.elf"

FIGURES = [
    Figure("host-figures", ("bench/host_figures.py", "--figure", "{out}"),
           speeds=(r"runs (\d+) virtual seconds per CPU second", r"slowest (\d+)", r"pseudo-terminal (\d+)"),
           machine=(r"^Measured on (.+?): ",)),
    Figure("sim-instructions-figures", ("bench/sim_instructions.py", SIM, "--figure", "{out}")),
    Figure("image-speed-figures", ("build/bin/image_speed_bench", IMAGE, "10", "--figure", "{out}"),
           speeds=(r"host build (\d+)", r"image (\d+)")),
    Figure("image-instructions-figures", ("bench/image_instructions.py", SIM, IMAGE, "--figure", "{out}")),
    Figure("accel-figures", ("build/bin/accel_bench", "2", "--image", IMAGE, "--figure", "{out}")),
    Figure("commit-tick-figures", ("build/bin/commit_tick_bench", "--figure", "{out}")),
    Figure("target-figures", ("bench/target/bench_target.py", "--figure", "{out}")),
    # The commissioning page in headless Chromium: times under load swing
    # far more than a steady computation's.
    Figure("serve-figures", ("/usr/bin/python3", "bench/serve_bench.py", "build/bin", "--loads", "5", "--seconds", "10",
                             "--figure", "{out}"),
           speeds=(r"\| (\d+) ms \| \d+ ms \|", r"\| \d+ ms \| (\d+) ms \|", r"\| (\d+) \| \(the tool", r"\| (\d+) \| 100 %",
                   r"% \| ([\d.]+) ms \|", r"ms \| ([\d.]+) ms \|$", r"chart takes (\d+) ms"),
           factor=10.0),
    # A real-time run: wall time on the machine's scheduler, checked within
    # a wide factor (the benchmark fails on its own limits); the ratios, too
    # close to 1 for a factor, and how late the device's bytes came, which
    # may be before their time or not at all, are not compared.
    Figure("backup-figures", ("/usr/bin/python3", "bench/backup_bench.py", "build/bin", "--figure", "{out}"),
           speeds=(r"runs: (\d+) ms against", r"takes ([\d.]+) ms a request", r"the link (\d+) µs a",
                   r"its exit (\d+) ms"),
           machine=(r"baud\): ([\d.]+)x", r"\(([\d.]+)x of the wire alone", r"client ([\d.]+ ms (?:before|after)) their paced",
                    r"\((\d+) of \d+ writes", r"of (\d+) writes over"),
           factor=10.0),
    Figure("differential-figures", ("/usr/bin/python3", "tests/image_differential.py", SIM, IMAGE,
                                    "--figure", "{out}")),
]


def command_line(figure: Figure) -> str:
    """The command as a person types it, `{out}` and all."""
    return " ".join(figure.command)


def body(figure: Figure, produced: str) -> str:
    """The section's text: what the command wrote, and for speeds the rule they are checked by."""
    text = produced.strip()
    if figure.noisy:
        factor = f"{figure.factor:g}"
        text += (f"\n\n`scripts/test` checks the speeds above within a factor of {factor} either way (another "
                 "machine, or a busy one, runs at another speed) and every other figure here exactly.")
    return text


MASK = "\0"


def masked(figure: Figure, text: str) -> tuple[str, list[float]]:
    """The text with its speeds and machine names cut out, and the speeds in order."""
    speeds: list[tuple[int, float]] = []
    spans: list[tuple[int, int]] = []
    for pattern in figure.speeds:
        for m in re.finditer(pattern, text, re.M):
            speeds.append((m.start(1), float(m.group(1))))
            spans.append(m.span(1))
    for pattern in figure.machine:
        spans += [m.span(1) for m in re.finditer(pattern, text, re.M)]
    for start, end in sorted(spans, reverse=True):
        text = text[:start] + MASK + text[end:]
    return text, [value for _, value in sorted(speeds)]


def differences(figure: Figure, stated: str, measured: str) -> list[str]:
    """What of the README's section the fresh run does not bear out."""
    stated_rest, stated_speeds = masked(figure, stated)
    measured_rest, measured_speeds = masked(figure, measured)
    problems = []
    if stated_rest != measured_rest:
        for a, b in zip(stated_rest.splitlines() + [""] * 999, measured_rest.splitlines()):
            if a != b:
                problems.append(f"README:   {a.replace(MASK, '…')}\n    measured: {b.replace(MASK, '…')}")
                break
        else:
            problems.append("the README's section has lines the measurement has not")
    elif len(stated_speeds) != len(measured_speeds):
        problems.append(f"{len(stated_speeds)} speeds in the README, {len(measured_speeds)} measured")
    else:
        for a, b in zip(stated_speeds, measured_speeds):
            if not a / figure.factor < b < a * figure.factor:
                problems.append(f"speed {b:g} measured, the README's {a:g} is not within a factor of "
                                f"{figure.factor:g} of it")
    return problems


def produce(figure: Figure, work: pathlib.Path) -> str:
    out = work / f"{figure.section}.md"
    command = [part.replace("{out}", str(out)) for part in figure.command]
    print(f"== figure {figure.section}: {command_line(figure)}", flush=True)
    start = time.monotonic()
    run = subprocess.run(command, cwd=ROOT)
    if run.returncode != 0:
        raise SystemExit(f"figure {figure.section}: `{command_line(figure)}` failed (exit {run.returncode})")
    if not out.exists():
        raise SystemExit(f"figure {figure.section}: `{command_line(figure)}` wrote no section text")
    print(f"   ({time.monotonic() - start:.1f} s)", flush=True)
    return body(figure, out.read_text())


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    mode = parser.add_mutually_exclusive_group(required=True)
    mode.add_argument("--write", action="store_true", help="rewrite the README's sections from fresh runs")
    mode.add_argument("--check", action="store_true", help="fail when a section differs from a fresh run")
    parser.add_argument("--readme", type=pathlib.Path, default=ROOT / "README.md")
    parser.add_argument("--only", nargs="+", metavar="NAME", help="these figures alone")
    args = parser.parse_args()
    chosen = [f for f in FIGURES if not args.only or f.section in args.only]
    if args.only and len(chosen) != len(args.only):
        known = ", ".join(f.section for f in FIGURES)
        parser.error(f"unknown figure in {' '.join(args.only)} (known: {known})")
    failures = []
    with tempfile.TemporaryDirectory() as tmp:
        for figure in chosen:
            measured = produce(figure, pathlib.Path(tmp))
            if args.write:
                readme_section.write(args.readme, figure.section, measured, WRITER)
                continue
            stated = readme_section.body(args.readme, figure.section, WRITER)
            if stated is None:
                failures.append(f"figure {figure.section}: the README's section is not written by {WRITER}")
            else:
                failures += [f"figure {figure.section}: {p}" for p in differences(figure, stated, measured)]
    if args.write:
        print(f"written to {args.readme}: {', '.join(f.section for f in chosen)}")
        return 0
    for failure in failures:
        print(f"FAIL: {failure}", file=sys.stderr)
    if failures:
        print("If the change is meant, scripts/figures rewrites the README's figures.", file=sys.stderr)
        return 1
    print(f"figures: all {len(chosen)} as the README states them")
    return 0


if __name__ == "__main__":
    sys.exit(main())
