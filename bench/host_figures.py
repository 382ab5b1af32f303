#!/usr/bin/python3
"""The virtual device's host speed and memory, as the README states them.

Runs build/bin/sim_speed_bench (the device at rest for 60 virtual seconds)
five times and prints the README's figures: the median and the slowest
speed, the peak resident memory, and the machine they were measured on.
With --write-readme they replace the README's host-figures section. The
goals (at least 1000 virtual s per wall s, under 50 MB) are checked by the
benchmark itself.
"""

from __future__ import annotations

import argparse
import json
import os
import pathlib
import statistics
import subprocess
import sys
import tempfile

sys.path.insert(0, str(pathlib.Path(__file__).parent))

import readme_section  # noqa: E402

README_SECTION = "host-figures"
WRITER = "bench/host_figures.py --write-readme"
REPETITIONS = 5


def cpu_model() -> str:
    for line in pathlib.Path("/proc/cpuinfo").read_text().splitlines():
        if line.startswith("model name"):
            return line.split(":", 1)[1].strip()
    return "unknown CPU"


def measure(bench: pathlib.Path) -> str:
    with tempfile.TemporaryDirectory() as tmp:
        out = pathlib.Path(tmp) / "speed.json"
        subprocess.run([bench, f"--benchmark_repetitions={REPETITIONS}", "--benchmark_report_aggregates_only=false",
                        f"--benchmark_out={out}", "--benchmark_out_format=json"],
                       check=True, stdout=subprocess.DEVNULL)
        runs = [b for b in json.loads(out.read_text())["benchmarks"] if b.get("run_type") == "iteration"]
    if len(runs) != REPETITIONS:
        raise SystemExit(f"{bench}: {len(runs)} runs reported, not {REPETITIONS}")
    speeds = [r["virtual_s_per_wall_s"] for r in runs]
    memory = max(r["peak_rss_MB"] for r in runs)
    return (f"Measured by `scripts/figures` on {cpu_model()} ({os.cpu_count()} cores): "
            f"{statistics.median(speeds):.0f} virtual seconds per wall second (median of {REPETITIONS} runs, "
            f"slowest {min(speeds):.0f}), peak resident memory {memory:.1f} MB "
            "(goal: at least 1000, under 50 MB).")


def main() -> int:
    root = pathlib.Path(__file__).resolve().parents[1]
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--bench", type=pathlib.Path, default=root / "build" / "bin" / "sim_speed_bench",
                        help="the speed benchmark (default: build/bin/sim_speed_bench)")
    parser.add_argument("--write-readme", nargs="?", const=root / "README.md", type=pathlib.Path,
                        metavar="README", help="rewrite the figures between the markers of README.md")
    args = parser.parse_args()
    figures = measure(args.bench)
    print(figures)
    if args.write_readme:
        readme_section.write(args.write_readme, README_SECTION, figures, WRITER)
        print(f"\nwritten to {args.write_readme}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
