#!/usr/bin/env python3
"""The device image against the host build on random scenarios.

    image_random_comparison.py KORVALT_SIM IMAGE.elf [--runs N] [--first-seed K]
                               [--figures FILE]

Each seed's scenario (tests/scenario_generator.py, generate_comparable: no
model fault, power cuts away from commits or at a counted flash operation)
runs on both builds, from a device that holds its settings, and the two
timelines are compared as tests/image_differential.py compares its table:
the same frames with their bytes, text lines, resets with their causes and
pin changes, each kind in the same order, times within its tolerance.
Values computed from samples may differ between the builds (they read the
FIFO at other moments), so each build's alarm values are checked against
its own samples instead (its --trace): tr is the first measure of the run
above the threshold since the count began, pk the highest after it, al the
last before the latch. A failing seed prints its scenario file and what differs.
"""

import argparse
import csv
import json
import pathlib
import re
import sys
import tempfile

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import image_differential as diff  # noqa: E402
import scenario_generator  # noqa: E402

LATCH = re.compile(r"^\[\s*([0-9.]+)\] alarm: (light|severe) latched: tr (-?[0-9.]+) g, pk (-?[0-9.]+) g, "
                   r"al (-?[0-9.]+) g")
VALUE_TOLERANCE = 0.006  # the line's two decimals
COMMIT_S = 0.16  # a commit of both areas, during which no pass drives a pin


def alarm_values_problems(timeline_text, trace_path, build):
    """Each latch's tr, pk and al against the build's own processed samples."""
    with open(trace_path, newline="") as f:
        rows = [(float(r["time_s"]), float(r["measure_g"]), float(r["light_threshold_g"]),
                 float(r["severe_threshold_g"])) for r in csv.DictReader(r for r in f if not r.startswith("#"))]
    problems, checked = [], 0
    for line in timeline_text.splitlines():
        m = LATCH.match(line)
        if not m:
            continue
        t, level = float(m.group(1)), m.group(2)
        tr, pk, al = (float(m.group(k)) for k in (3, 4, 5))
        before = [r for r in rows if r[0] <= t + 1e-9]
        if not before:
            problems.append(f"{build}: {level} latched at {t:.6f} s with no sample before it")
            continue
        threshold = before[-1][2] if level == "light" else before[-1][3]
        # The run above the threshold that ends at the latch; the last
        # sample may also be one the tick has not compared yet.
        # The count may start anywhere in the run (an alarm of the same
        # level that ends while the measure is still above starts it anew).
        consistent = False
        for last in (len(before) - 1, len(before) - 2):
            if last < 0:
                continue
            first = last
            while first > 0 and before[first - 1][1] > threshold:
                first -= 1
            run = [r[1] for r in before[first:last + 1]]
            if not run or run[-1] <= threshold or abs(run[-1] - al) > VALUE_TOLERANCE:
                continue
            consistent = consistent or any(
                abs(run[k] - tr) <= VALUE_TOLERANCE and abs(max(run[k:]) - pk) <= VALUE_TOLERANCE
                for k in range(len(run)))
        checked += 1
        if not consistent:
            problems.append(f"{build}: {level} latched at {t:.6f} s with tr {tr}, pk {pk}, al {al}, which its own "
                            f"samples above {threshold} g do not give")
    return problems, checked


def compare_seed(sim, image, seed, work, stored, keep):
    text = scenario_generator.generate_comparable(seed)
    scenario = work / "scenario.txt"
    scenario.write_text(text)
    runs = {}
    for build, image_arg in (("host", None), ("image", image)):
        flash = work / f"{build}.flash"
        flash.write_bytes(stored.read_bytes())
        out, trace = work / f"{build}.txt", work / f"{build}.csv"
        args = [sim, "--timeline", str(out), "--flash", str(flash), "--scenario", str(scenario), "--trace", str(trace)]
        if image_arg:
            args += ["--image", image_arg]
        diff.subprocess.run(args, capture_output=True, text=True, timeout=600, check=True)
        runs[build] = (out.read_text(), trace)
    events = {}
    for build, (timeline_text, _) in runs.items():
        events[build] = [diff.Event(float(m.group(1)), k, m.group(2)) for m in map(diff.EVENT.match,
                         timeline_text.splitlines()) if m and (k := diff.kind_of(m.group(2))) is not None]
    ends = [float(m.group(1)) for m in map(diff.EVENT.match, runs["host"][0].splitlines())
            if m and m.group(2).startswith("summary: virtual time")]
    # A pin change due while a commit holds the main loop comes after it on
    # one build and is cut by a power cut in that commit on the other (the
    # commits start at other times of the LED's phase): pin changes within
    # a commit's length before a power-on are left out.
    cuts = [min(h, i) for h, i in zip(*([e.time for e in events[b] if e.text == "reset: power-on"]
                                         for b in ("host", "image")))]
    for build in events:
        events[build] = [e for e in events[build] if not (e.kind.startswith("pin ") and e.text.split()[-1] != "driven"
                         and any(0 < p - e.time <= COMMIT_S for p in cuts))]
    # Compared up to a time with no event of either build near it: one
    # build's event just before the cut and the other's just after would
    # count as one too many.
    cut = ends[0] - diff.TOLERANCE_S
    while any(abs(e.time - cut) <= diff.TOLERANCE_S for e in events["host"] + events["image"]):
        cut -= diff.TOLERANCE_S / 2
    result = diff.compare(f"seed {seed}", events["host"], events["image"], True, cut + diff.TOLERANCE_S, None)
    latches = 0
    for build, (timeline_text, trace) in runs.items():
        problems, checked = alarm_values_problems(timeline_text, trace, build)
        result.problems += problems
        latches += checked
    counts = {"runs": 1, "virtual_seconds": ends[0], "events": result.events, "alarm_latches": latches,
              "power_cuts": sum(1 for e in events["host"] if e.text == "reset: power-on") - 1,
              "failures": 1 if result.problems else 0}
    if result.problems:
        scenario = keep / f"random-comparison-{seed}.txt"
        scenario.write_text(text)
    return result, counts, scenario, text


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("sim")
    ap.add_argument("image")
    ap.add_argument("--runs", type=int, default=10)
    ap.add_argument("--first-seed", type=int, default=1)
    ap.add_argument("--figures", help="write the totals to this JSON file")
    a = ap.parse_args()
    keep = pathlib.Path(tempfile.mkdtemp(prefix="korvalt-comparison-"))
    totals = {"runs": 0, "virtual_seconds": 0.0, "events": 0, "alarm_latches": 0, "power_cuts": 0, "failures": 0}
    largest = 0.0
    with tempfile.TemporaryDirectory() as tmp:
        work = pathlib.Path(tmp)
        stored = work / "stored.flash"
        (work / "first.txt").write_text("0.5 end\n")
        diff.timeline(a.sim, work / "first.txt", None, work / "first_start.txt", stored)
        for seed in range(a.first_seed, a.first_seed + a.runs):
            result, counts, scenario, text = compare_seed(a.sim, a.image, seed, work, stored, keep)
            for k in totals:
                totals[k] += counts[k]
            largest = max(largest, result.largest)
            if result.problems:
                print(f"seed {seed}: the builds differ")
                for p in result.problems[:6]:
                    print(f"    {p}")
                print(f"  scenario: {scenario}\n  replay: korvalt-sim --scenario {scenario} [--image {a.image}]")
                print("  " + text.replace("\n", "\n  ").rstrip())
    totals["virtual_seconds"] = round(totals["virtual_seconds"], 1)
    totals["largest_difference_ms"] = round(largest * 1000, 1)
    print(f"host against image: {totals['runs']} random scenarios (seeds {a.first_seed} to "
          f"{a.first_seed + a.runs - 1}), {totals['virtual_seconds']:.0f} virtual seconds, {totals['events']} events, "
          f"{totals['power_cuts']} power cuts, {totals['alarm_latches']} alarm latches checked against their own "
          f"samples, largest time difference {largest * 1000:.1f} ms, {totals['failures']} failing")
    if a.figures:
        pathlib.Path(a.figures).write_text(json.dumps(totals, indent=2) + "\n")
    if totals["failures"]:
        print(f"the scenario files of the failing seeds are in {keep}")
        return 1
    keep.rmdir()
    return 0


if __name__ == "__main__":
    sys.exit(main())
