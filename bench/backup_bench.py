#!/usr/bin/python3
"""korvalt-ctl backup against korvalt-sim --serial pty: wall time against the wire's minimum.

Runs `korvalt-ctl backup` of the 1024-byte store several times, each
against a paced virtual device of its own started just before, and takes
the median wall time. Each run is split by the device's own timeline
(virtual time, so the split does not move with the host's load): from each
request's arrival on the device's line to its response's last byte is the
device's; from a response's last byte to the next request's arrival is the
link's (the tool's reaction and the simulator's slicing); the rest of the
wall time is the tool's start, its first request's way to the device and
its exit. The simulator's summary gives when the device's bytes reached the
client against their paced time.

With --before BIN, a second build runs side by side, alternating, in the
same run. Exits 1 when everything but the device's own share adds more than
LINK_SHARE_LIMIT of the wire's minimum, or when over LATE_WRITES_LIMIT of
the device's writes reached the client more than 1 ms late (medians of the
runs, so one run slowed by another tenant fails nothing). The wire's
minimum is exact: every request and response back to back at 38400 baud.

  backup_bench.py BIN [--before BIN] [--runs N] [--figure OUT]
"""

from __future__ import annotations

import argparse
import dataclasses
import math
import pathlib
import re
import signal
import statistics
import subprocess
import sys
import tempfile
import time

BAUD = 38400
BITS_PER_BYTE = 10  # 8N1
STORE = 1024
FRAME_OVERHEAD = 13  # a frame with no data bytes, request or response
MAX_READ = 51        # data bytes in a response: the device's 64-byte send buffer less the overhead
REQUESTS = math.ceil(STORE / MAX_READ)
# Every request and its response back to back at 38400 baud, nothing between.
WIRE_BYTES = REQUESTS * 2 * FRAME_OVERHEAD + STORE
WIRE_SECONDS = WIRE_BYTES * BITS_PER_BYTE / BAUD

FLOOR, GOAL = 1.35, 1.26
LINK_SHARE_LIMIT = 0.08  # of the wire's minimum: ~33 ms a backup
LATE_WRITES_LIMIT = 0.05

STAMP = r"^\[\s*([\d.]+)\] "


@dataclasses.dataclass
class Run:
    wall: float             # korvalt-ctl from its start to its exit, s
    device: float           # virtual s: each request's arrival to its response's last byte
    link: float             # virtual s: each response's last byte to the next request's arrival
    earliest_ms: float      # the device's bytes against their paced time: the earliest
    latest_ms: float        # and the latest
    late_writes: int
    writes: int

    @property
    def rest(self) -> float:
        return self.wall - self.device - self.link


def split(timeline: str) -> tuple[float, float]:
    """(device, link) virtual seconds of a backup's requests and their responses."""
    arrivals = [float(m.group(1)) for m in re.finditer(STAMP + r"pc: \d+ bytes? from the client", timeline, re.M)]
    frames = [float(m.group(1)) for m in re.finditer(STAMP + r"frame: read ", timeline, re.M)]
    if len(arrivals) != REQUESTS or len(frames) != REQUESTS:
        raise SystemExit(f"backup_bench: {len(arrivals)} requests and {len(frames)} read responses on the device's "
                         f"timeline, {REQUESTS} of each expected")
    device = sum(f - a for a, f in zip(arrivals, frames))
    link = sum(arrivals[i + 1] - frames[i] for i in range(REQUESTS - 1))
    return device, link


def wait_for(path: pathlib.Path, text: str, seconds: float) -> None:
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if path.exists() and text in path.read_text(errors="replace"):
            return
        time.sleep(0.02)
    raise SystemExit(f"backup_bench: {path} shows no '{text}' within {seconds} s")


def measure(bin_dir: pathlib.Path, work: pathlib.Path) -> Run:
    """One backup against a virtual device of its own, which started just before."""
    port = work / "port"
    timeline = work / "timeline.txt"
    sim = subprocess.Popen([str(bin_dir / "korvalt-sim"), "--serial", "pty", "--pty-link", str(port),
                            "--timeline", str(timeline)], stderr=subprocess.DEVNULL)
    try:
        # The banner's last line: the device has started and waits for requests.
        wait_for(timeline, "Fw 1.0", 10)
        start = time.monotonic()
        done = subprocess.run([str(bin_dir / "korvalt-ctl"), "--port", str(port), "backup", str(work / "backup.json")],
                              capture_output=True, text=True)
        wall = time.monotonic() - start
        if done.returncode != 0:
            raise SystemExit(f"backup_bench: korvalt-ctl backup failed ({done.returncode}): {done.stderr.strip()}")
    finally:
        sim.send_signal(signal.SIGINT)
        sim.wait(timeout=30)
    text = timeline.read_text()
    m = re.search(r"reached the client from (-?[\d.]+) to (-?[\d.]+) ms after their paced time \((\d+) of (\d+) "
                  r"writes", text)
    # A build from before the simulator kept this record has none.
    earliest, latest, late, writes = ((float(m.group(1)), float(m.group(2)), int(m.group(3)), int(m.group(4)))
                                      if m else (math.nan, math.nan, 0, 0))
    device, link = split(text)
    return Run(wall, device, link, earliest, latest, late, writes)


@dataclasses.dataclass
class Result:
    runs: list[Run]

    def median(self, f) -> float:
        return statistics.median(f(r) for r in self.runs)

    @property
    def wall(self) -> float:
        return self.median(lambda r: r.wall)

    @property
    def ratio(self) -> float:
        return self.wall / WIRE_SECONDS

    @property
    def link_share(self) -> float:
        """What the link adds to the device's own time, of the wire's minimum."""
        return self.median(lambda r: r.wall - r.device) / WIRE_SECONDS


def describe(name: str, r: Result) -> str:
    ms = 1000 / REQUESTS
    text = (f"{name}: {r.wall:.3f} s, {r.ratio:.2f}x; the device {r.median(lambda x: x.device) * ms:.1f} ms a request, "
            f"the link {r.median(lambda x: x.link) * ms:.2f} ms a request, start, first request and exit "
            f"{r.median(lambda x: x.rest) * 1000:.0f} ms")
    if r.runs[0].writes:
        text += (f"; the device's bytes from {when(r.median(lambda x: x.earliest_ms))} to "
                 f"{when(r.median(lambda x: x.latest_ms))} their time, {r.median(lambda x: x.late_writes):.0f} of "
                 f"{r.median(lambda x: x.writes):.0f} writes over 1 ms")
    return text


def when(ms: float) -> str:
    return f"{ms:.2f} ms after" if ms >= 0 else f"{-ms:.2f} ms before"


def figure(r: Result, runs: int) -> str:
    ms = 1000 / REQUESTS
    device = r.median(lambda x: x.device)
    return (
        f"`korvalt-ctl backup` of the {STORE}-byte store against `korvalt-sim --serial pty`, median of {runs} runs: "
        f"{r.wall * 1000:.0f} ms against {WIRE_SECONDS * 1000:.1f} ms on the wire ({REQUESTS} requests and their "
        f"responses, {WIRE_BYTES} bytes at {BAUD} baud): {r.ratio:.2f}x (floor {FLOOR}x, goal {GOAL}x). "
        f"The device takes {device * ms:.1f} ms a request from its arrival to the response's last byte "
        f"({device / WIRE_SECONDS:.2f}x of the wire alone); the link {r.median(lambda x: x.link) * ms * 1000:.0f} µs a "
        f"request from a response's last byte to the next request on the device's line; the tool's start, the "
        f"first request's way to the device and its exit {r.median(lambda x: x.rest) * 1000:.0f} ms. The device's "
        f"bytes reached the client {when(r.median(lambda x: x.latest_ms))} their paced time at the latest "
        f"({r.median(lambda x: x.late_writes):.0f} of {r.median(lambda x: x.writes):.0f} writes over 1 ms late).\n")


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("bin", type=pathlib.Path, help="the build's bin directory (korvalt-sim, korvalt-ctl)")
    parser.add_argument("--before", type=pathlib.Path, help="another build's bin directory, run side by side")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--figure", type=pathlib.Path, help="write the README's section text here")
    args = parser.parse_args()
    builds = {"now": args.bin} | ({"before": args.before} if args.before else {})
    runs: dict[str, list[Run]] = {name: [] for name in builds}
    with tempfile.TemporaryDirectory() as tmp:
        # The builds alternate, so that a change of the machine's load falls
        # on both.
        for k in range(args.runs):
            order = list(builds.items()) if k % 2 == 0 else list(reversed(builds.items()))
            for name, bin_dir in order:
                work = pathlib.Path(tmp) / f"{name}{k}"
                work.mkdir()
                runs[name].append(measure(bin_dir, work))
    results = {name: Result(r) for name, r in runs.items()}
    for name, r in results.items():
        print(describe(name, r))
    now = results["now"]
    if args.figure:
        args.figure.write_text(figure(now, len(now.runs)))
    failures = []
    if now.link_share > LINK_SHARE_LIMIT:
        failures.append(f"the link adds {now.link_share:.3f}x of the wire's minimum to the device's own time "
                        f"(limit {LINK_SHARE_LIMIT}x)")
    late = statistics.median(r.late_writes / r.writes if r.writes else 1.0 for r in now.runs)
    if late > LATE_WRITES_LIMIT:
        failures.append(f"{late:.1%} of the device's writes reached the client over 1 ms late "
                        f"(limit {LATE_WRITES_LIMIT:.0%}, median of the runs)")
    for f in failures:
        print(f"FAIL: backup_bench: {f}", file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
