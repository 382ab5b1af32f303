#!/usr/bin/python3
"""What a settings write costs the 1 ms tick and detection, as the README states it.

Runs build/bin/commit_tick_bench, whose figures are virtual time and so
exact, and prints its table and the main loop's blind time. With
--write-readme they replace the README's commit-tick section; with
--check-readme the run fails when the README's section is not this. The
bench exits 1 by itself when a settings write loses a tick.
"""

from __future__ import annotations

import argparse
import pathlib
import subprocess
import sys

sys.path.insert(0, str(pathlib.Path(__file__).parent))

import readme_section  # noqa: E402

README_SECTION = "commit-tick"
WRITER = "bench/commit_figures.py --write-readme"


def main() -> int:
    root = pathlib.Path(__file__).resolve().parents[1]
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--bench", type=pathlib.Path, default=root / "build" / "bin" / "commit_tick_bench",
                        help="the benchmark (default: build/bin/commit_tick_bench)")
    target = parser.add_mutually_exclusive_group()
    target.add_argument("--write-readme", nargs="?", const=root / "README.md", type=pathlib.Path,
                        metavar="README", help="rewrite the figures between the markers of README.md")
    target.add_argument("--check-readme", nargs="?", const=root / "README.md", type=pathlib.Path,
                        metavar="README", help="fail when the README's figures are not these")
    args = parser.parse_args()
    run = subprocess.run([str(args.bench)], capture_output=True, text=True)
    sys.stdout.write(run.stdout)
    if run.returncode != 0:
        sys.stderr.write(run.stderr)
        return run.returncode
    figures = run.stdout.strip()
    if args.write_readme:
        readme_section.write(args.write_readme, README_SECTION, figures, WRITER)
        print(f"\nwritten to {args.write_readme}")
    if args.check_readme and not readme_section.matches(args.check_readme, README_SECTION, figures, WRITER):
        print(f"FAIL: {args.check_readme}: its commit-tick figures are not these; run scripts/figures", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
