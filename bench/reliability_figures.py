#!/usr/bin/env python3
"""The README's figures of the random-scenario run and of the host against
image comparison: runs, virtual seconds, requests, power cuts, resets,
failures.

    reliability_figures.py [--scenarios FILE.json] [--comparison FILE.json] [--write-readme [README]]

Without a file each run is made here: random scenarios on the sanitizer
build for KORVALT_RANDOM_SECONDS (default 120) in 4 jobs, and the
comparison of 30 seeds on the host build and build-target/korvalt.elf. With
a file (the --figures of tests/random_scenarios.py or
tests/image_random_comparison.py, such as the one a long
scripts/random-scenarios run leaves) its figures are taken as they are.
"""

import argparse
import json
import os
import pathlib
import subprocess
import sys
import tempfile

ROOT = pathlib.Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "bench"))
import readme_section  # noqa: E402

README_SECTION = "reliability-figures"
WRITER = "bench/reliability_figures.py --write-readme"


def measured(command, figures):
    subprocess.run(command + ["--figures", str(figures)], cwd=ROOT, check=True, stdout=subprocess.DEVNULL)
    return json.loads(figures.read_text())


def text(scenarios, comparison):
    s, c = scenarios, comparison
    return (f"Random scenarios on the sanitizer build: {s['runs']} runs in {s['wall_seconds'] / 60:.0f} minutes of wall "
            f"time in {s['jobs']} jobs, {s['virtual_seconds']:.0f} virtual seconds, {s['requests']} requests ({s['quiet_requests']} on a "
            f"quiet link, each answered once), {s['power_cuts']} power cuts, {s['watchdog_resets']} watchdog resets "
            f"({s['stalls']} stalls), {s['failures']} failing. Host against image: {c['runs']} random scenarios, "
            f"{c['virtual_seconds']:.0f} virtual seconds, {c['events']} events, {c['power_cuts']} power cuts, "
            f"{c['alarm_latches']} alarm latches checked against each build's own samples, largest time difference "
            f"{c['largest_difference_ms']} ms, {c['failures']} failing.")


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--scenarios", type=pathlib.Path)
    ap.add_argument("--comparison", type=pathlib.Path)
    ap.add_argument("--write-readme", nargs="?", const=ROOT / "README.md", type=pathlib.Path)
    a = ap.parse_args()
    with tempfile.TemporaryDirectory() as tmp:
        work = pathlib.Path(tmp)
        scenarios = json.loads(a.scenarios.read_text()) if a.scenarios else measured(
            [sys.executable, "tests/random_scenarios.py", "build-sanitize/bin/korvalt-sim", "--jobs", "4",
             "--seconds", os.environ.get("KORVALT_RANDOM_SECONDS", "120")], work / "scenarios.json")
        comparison = json.loads(a.comparison.read_text()) if a.comparison else measured(
            [sys.executable, "tests/image_random_comparison.py", "build/bin/korvalt-sim", "build-target/korvalt.elf",
             "--runs", "30"], work / "comparison.json")
    body = text(scenarios, comparison)
    print(body)
    if a.write_readme:
        readme_section.write(a.write_readme, README_SECTION, body, WRITER)
    return 0


if __name__ == "__main__":
    sys.exit(main())
