#!/usr/bin/env python3
"""Random scenarios on korvalt-sim with the invariants of
tests/scenario_invariants.py as assertions, one seed a run.

    random_scenarios.py SIM [--runs N] [--seconds S] [--first-seed K] [--jobs J]
                        [--keep DIR] [--figures FILE] [--expect INVARIANT]

Runs seeds K, K+1, ... until N runs or S wall seconds, whichever comes first
(at least one of them is required), J at a time. A failing seed prints what
broke, the scenario file that reproduces it (kept in DIR) and the command
that replays it; the exit status is then 1. A sanitizer report or a
korvalt-sim that does not end normally is a failure too ("sanitizer").
--expect INVARIANT turns it round, for a build with a fault planted: it
stops at the first seed that breaks INVARIANT and exits 0, and exits 1 if no
seed did. --figures writes the totals as JSON.
"""

import argparse
import concurrent.futures
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import scenario_generator  # noqa: E402
import scenario_invariants  # noqa: E402

SHOW = "serial,frames,resets,flash,scenario"
INVARIANTS = ["answered-once", "in-range", "never-lost", "never-mixed", "stall-reset", "sanitizer"]


def run_seed(sim, seed, folder):
    text = scenario_generator.generate(seed)
    path = Path(folder) / f"random-scenario-{seed}.txt"
    path.write_text(text)
    env = dict(os.environ, ASAN_OPTIONS="detect_leaks=1:abort_on_error=0", UBSAN_OPTIONS="print_stacktrace=1")
    p = subprocess.run([sim, "--scenario", str(path), "--show", SHOW], capture_output=True, text=True, env=env,
                       timeout=600)
    violations, counts = scenario_invariants.check(text, p.stdout)
    if p.returncode != 0 or "Sanitizer" in p.stderr or "runtime error:" in p.stderr:
        report = [l for l in p.stderr.splitlines() if "ERROR" in l or "runtime error" in l or "SUMMARY" in l]
        violations.insert(0, ("sanitizer", counts["virtual_seconds"],
                              f"exit status {p.returncode}: " + ("; ".join(report[:3]) or p.stderr.strip()[-300:])))
    if not violations:
        path.unlink()
    return seed, path, text, violations, counts


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("sim", help="korvalt-sim to run (the sanitizer build for the real thing)")
    ap.add_argument("--runs", type=int, help="at most this many seeds")
    ap.add_argument("--seconds", type=float, help="at most this long in wall time (no new run starts after it)")
    ap.add_argument("--first-seed", type=int, default=1)
    ap.add_argument("--jobs", type=int, default=2)
    ap.add_argument("--keep", help="folder for the scenario files of failing seeds (default: a new one in /tmp)")
    ap.add_argument("--figures", help="write the totals to this JSON file")
    ap.add_argument("--expect", choices=INVARIANTS, help="pass only if some seed breaks this invariant")
    a = ap.parse_args()
    if a.runs is None and a.seconds is None:
        ap.error("give --runs N, --seconds S or both: the run is bounded")
    if a.jobs < 1 or (a.runs is not None and a.runs < 1) or (a.seconds is not None and a.seconds <= 0):
        ap.error("--jobs, --runs and --seconds must be above 0")
    keep = Path(a.keep) if a.keep else Path(tempfile.mkdtemp(prefix="korvalt-random-"))
    own_folder = not a.keep
    keep.mkdir(parents=True, exist_ok=True)

    start = time.monotonic()
    totals = {"runs": 0, "virtual_seconds": 0.0, "requests": 0, "quiet_requests": 0, "power_cuts": 0,
              "watchdog_resets": 0, "stalls": 0, "failures": 0}
    next_seed = a.first_seed
    failed, expected_seen = [], None

    def more():
        return a.seconds is None or time.monotonic() - start < a.seconds

    with concurrent.futures.ThreadPoolExecutor(a.jobs) as pool:
        pending = set()
        while True:
            while (len(pending) < a.jobs and more() and expected_seen is None
                   and (a.runs is None or next_seed < a.first_seed + a.runs)):
                pending.add(pool.submit(run_seed, a.sim, next_seed, keep))
                next_seed += 1
            if not pending:
                break
            done, pending = concurrent.futures.wait(pending, return_when=concurrent.futures.FIRST_COMPLETED)
            for f in done:
                seed, path, text, violations, counts = f.result()
                totals["runs"] += 1
                for k in counts:
                    totals[k] += counts[k]
                if not violations:
                    continue
                totals["failures"] += 1
                if a.expect:
                    if any(v[0] == a.expect for v in violations) and expected_seen is None:
                        expected_seen = (seed, path, violations)
                    continue
                failed.append(seed)
                print(f"seed {seed}: FAILED")
                for name, t, detail in violations[:5]:
                    print(f"  {name} at {t:.6f} s: {detail}")
                print(f"  scenario: {path}\n  replay: korvalt-sim --scenario {path} --show {SHOW}")
                print("  " + text.replace("\n", "\n  ").rstrip())

    wall = time.monotonic() - start
    totals["wall_seconds"] = round(wall, 1)
    totals["jobs"] = a.jobs
    totals["virtual_seconds"] = round(totals["virtual_seconds"], 1)
    print(f"random scenarios: {totals['runs']} runs (seeds {a.first_seed} to {next_seed - 1}), "
          f"{totals['virtual_seconds']:.0f} virtual seconds, {totals['requests']} requests "
          f"({totals['quiet_requests']} on a quiet link), {totals['power_cuts']} power cuts, "
          f"{totals['watchdog_resets']} watchdog resets, {totals['stalls']} stalls, "
          f"{totals['failures']} failing, in {wall:.0f} s")
    if a.figures:
        Path(a.figures).write_text(json.dumps(totals, indent=2) + "\n")
    if a.expect:
        if expected_seen is None:
            print(f"random scenarios: no seed broke {a.expect}; the planted fault went unseen")
            return 1
        seed, path, violations = expected_seen
        detail = next(v for v in violations if v[0] == a.expect)
        print(f"random scenarios: seed {seed} broke {a.expect} as planted: at {detail[1]:.6f} s, {detail[2]}")
        if own_folder:
            shutil.rmtree(keep)
        return 0
    if failed:
        print(f"random scenarios: {len(failed)} failing seeds: {' '.join(map(str, sorted(failed)))}; their "
              f"scenario files are in {keep}")
        return 1
    if not any(keep.iterdir()):
        keep.rmdir()
    return 0


if __name__ == "__main__":
    sys.exit(main())
