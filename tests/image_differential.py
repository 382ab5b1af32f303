#!/usr/bin/env python3
"""The device image against the host build, scenario by scenario.

Each scenario of the table runs twice through korvalt-sim: on the host build
and with --image on the instruction-level core, against the same board
models. The two timelines must carry the same response frames (with their
decoded configuration), text lines, pin levels and resets, each kind in the
same order, and no fault; the times of matching events may differ by at most
TOLERANCE_S.

Why times differ at all: the host build prices only register accesses and
board services, never the firmware's own instructions, while the core
charges every instruction. An event therefore comes later on the image by
the instructions of the passes that produce it: at most the pass under way
when its cause arrives and the pass that acts on it. The longest such pass
checks a full request frame (CRC-16 over 126 bytes, about 14,000 cycles),
answers it and reloads the settings, or prints the status block or a test
line (each float in software, thousands of cycles), while the serial ring
and the line pace what follows: measured up to 22 ms. The tolerance is
25 ms. Events within the tolerance of the run's end are left out of the
comparison (one run may show them just before the end, the other just
after).

Where the two builds legitimately differ, a scenario's rule says what is
compared instead, and why:
  - a bus hang (HANG): with SCL held every transfer ends with the I2C
    master's SCL-low time-out, 30 ms, and the batch under way when the bus
    is taken finishes its remaining reads, each one time-out. The image,
    whose reads cost their instructions, is at another read of that batch
    when the hang comes, so everything after it is later or earlier by a
    whole number of time-outs. After the hang each difference is taken
    less that one number of whole time-outs, the same for every event, and
    must be within the tolerance; before it the plain tolerance holds.
    The LED, which a pass sets from the tick's 100 ms phase, is compared up
    to the hang: the passes, a batch of time-outs apart (some 0.6 s), meet
    the phases where each build's pass falls;
  - a knock's edge, in a scenario whose signal moves: the batch that
    straddles the edge may average between the thresholds in one build
    only, which then latches the light level a batch before the severe one
    (its LED shows the light pattern meanwhile, and it prints the light
    detection, which a pending severe code keeps out in the other). Each
    level's alarm lines are compared in their own order; a short LED pulse
    where the builds part and the light detection's lines, near a latch of
    either build, are left out; events near a latch may differ by twice
    the tolerance (see without_edge_differences);
  - diagnostic mode (FLOOD): every sample is printed, and the image's real
    cost of formatting limits how many lines a second it prints; the host
    build, whose instructions are free, fills the 511-byte send ring, so
    that what follows the flood waits on the host build for up to the ring's
    drain at 38,400 baud (133 ms). A run of identical lines (at rest every
    sample is the same) counts as its first and last line; the tolerance
    is the ring's drain plus the usual one.
  - the demonstration (UNTIL_SEVERE_KNOCK) is compared up to its second
    knock, at 8 s. That 6 g knock crosses the stored severe threshold (5 g)
    only in a batch with 9 of its 10 samples inside the knock, and which
    samples the batch at the knock's edge holds depends on where the
    output rate's samples fall against the edge: the image configures the
    accelerometer later than the host build, by its own instructions, so
    the phase differs and moves with any change of the start-up's code.
    On one build both alarms then latch in one tick (and the light one's
    debug message is not posted, a code being pending), on the other a
    batch apart. The severe knock scenario compares that knock from rest.
A commit of the settings is compared as it stands: its erases and writes
go to the RWWEE section, which leaves the fetches from the main array
running on the chip, on the core and on the host build alike, so the tick
runs on during a commit on both.
Both builds start from a device that holds its settings (a first start
writes them), so that only the scenarios that write start a commit.

Values computed from samples (the test line's averages, the status block,
the diagnostic line, the detection's event values, on the line and in the
alarm lines) may differ between the builds only in a
scenario whose signal moves (a knock, noise): the two runs read the FIFO at
slightly different times, so a batch may hold other samples. At rest every
sample is the same and so must every value be. Where they may differ, each
build's alarm latches are checked against the samples that build read
itself (its own --trace: the measure after each batch): tr is the first
measure of the run above the level's threshold that the latch ends, pk the
highest of that run, al the last before the latch, each to the two decimals
the alarm line shows. The test line's first field
is millis() and may differ within the tolerance; an alarm's duration, from
its latch to its end, within twice the tolerance.

Also checked: the image with its TC0 vector cleared stops with a fault line
at once (exit status 3), not a hang.

The table needs a product image, whose board layer drives the chip's
registers. The measuring image of the cycle benchmark (its .bench section
holds the benchmark's entry points) keeps its board services in RAM variables and shows nothing on the
pins or the line, so for it only the cleared vector is checked.

With --figure FILE the largest time difference of each scenario goes to
FILE as the README's section (registered in bench/readme_figures.py).

  tests/image_differential.py KORVALT_SIM IMAGE.elf [--figure FILE]
"""

from __future__ import annotations

import argparse
import dataclasses
import math
import pathlib
import random
import re
import struct
import subprocess
import sys
import tempfile
import time

TOLERANCE_S = 0.025

# The I2C master's SCL-low time-out (240,000 cycles at 8 MHz).
SCL_LOW_TIMEOUT_S = 0.030
# The send ring's 511 bytes at 38,400 baud, 8N1: ten bits a byte.
SEND_RING_DRAIN_S = 511 * 10 / 38400


@dataclasses.dataclass(frozen=True)
class Hang:
    """Events from `at` on may differ by one whole number of SCL-low time-outs."""
    at: float


@dataclasses.dataclass(frozen=True)
class Flood:
    """Runs of identical lines count as their first and last; the send ring's drain widens the tolerance."""


@dataclasses.dataclass(frozen=True)
class Until:
    """Compared up to `at` only."""
    at: float


HANG = Hang(at=1.0)
FLOOD = Flood()
UNTIL_SEVERE_KNOCK = Until(at=8.0)

SCENARIOS = [
    # name, scenario text (None: the built-in demonstration), whether the
    # signal moves, the rule where the builds legitimately differ (None:
    # compared as they stand)
    ("demonstration", None, True, UNTIL_SEVERE_KNOCK),
    ("light knock", "0.5 rest z\n1.0 knock z 3.5 150\n12.5 end\n", True, None),
    ("severe knock", "0.5 rest z\n1.0 knock z 6 150\n12.5 end\n", True, None),
    ("debug on", "0.5 debug\n4.2 end\n", False, None),
    ("test mode", "0.5 mode select test\n0.8 mode stream on\n2.5 mode stream off\n3 mode select normal\n4 end\n", False, None),
    ("quick test", "0.5 mode select test\n0.8 mode quick-test start\n6 mode quick-test stop\n6.5 mode select normal\n7 end\n", False, None),
    ("diagnostic mode", "0.5 mode select diagnostic\n1.5 mode select normal\n2 end\n", False, FLOOD),
    ("outputs and led by hand", "0.5 mode select test\n0.8 mode outputs 3\n1.2 mode led 2\n1.6 mode select normal\n2.5 end\n", False, None),
    ("configuration writes and reads", "0.5 write 6 3\n0.9 read 0 21\n1.3 write 0x0C 5 1\n1.7 read 0 21\n2.1 read 100 16\n2.6 end\n", False, None),
    ("power cut in a commit", "0.5 power-cut nvm 2\n0.6 write 6 3\n2.0 read 0 21\n2.5 end\n", False, None),
    ("bus hang", "1.0 fault bus-hang\n5.5 end\n", False, HANG),
    ("commit whose writes land elsewhere",
     "0.5 fault flash-misaddressed\n1.0 write 9 80\n1.5 read 9 1\n2.0 power-cut\n2.5 read 9 1\n3 end\n", False, None),
    ("random bytes", None, False, None),  # built below, seeded
]

# Lines whose values come from samples, and the test line (millis() first).
SAMPLE_LINE = re.compile(r"^(X:|Y:|Z:|M:|Impacto;|tr:)")
TEST_LINE = re.compile(r"^(\d+)(\(\d+\)->X: -?\d+\tY: -?\d+\tZ: -?\d+)$")
NUMBER = re.compile(r"-?\d+(\.\d+)?")
EVENT = re.compile(r"^\[\s*(\d+\.\d+)\] (.*)$")
# An alarm's end with how long it ran; the event values of its latch.
ALARM_DURATION = re.compile(r"^(alarm: \w+ ended after )(\d+\.\d+)( s.*)$")


def random_flood() -> str:
    rng = random.Random(20)
    lines = []
    for i in range(40):
        payload = " ".join(f"{rng.randrange(256):02X}" for _ in range(rng.randrange(1, 24)))
        lines.append(f"{0.5 + i * 0.05:.2f} send {payload}")
    lines.append("5.5 end")
    return "\n".join(lines) + "\n"


@dataclasses.dataclass
class Event:
    time: float
    kind: str
    text: str


def kind_of(text: str) -> str | None:
    if text.startswith("pin "):
        return "pin " + text.split()[1]  # each pin in its own order: the LED and an alarm have their own causes
    if text.startswith("alarm: "):
        # Each level in its own order: a knock that crosses both latches
        # them within a tick or two, in either order.
        return "alarms " + text.split()[1]
    for prefix, kind in (("serial: ", "text"), ("frame: ", "link"), ("config: ", "link"),
                         ("reset: ", "resets"), ("fault: ", "fault")):
        if text.startswith(prefix):
            return kind
    return None  # scenario: and summary: lines are the run's own


LED_PINS = ("pin 6", "pin 7")
LIGHT_DETECTION = ("serial: Detectado impacto leve:", "serial: tr:", "serial: ")


def near_a_latch(t: float, latches: list[float]) -> bool:
    return any(0.0 <= t - at <= 2 * TOLERANCE_S for at in latches)


def without_edge_differences(events: list[Event], latches: list[float]) -> list[Event]:
    """A knock's edge, where the signal moves: the two builds' batches hold
    other samples, so the batch that straddles the edge may average between
    the thresholds in one build and not in the other. That build then
    latches the light level a batch (up to 15 ms) before the severe one,
    where the other latches both in one tick, and prints the light
    detection, which the other never posts (a pending severe code keeps it
    out). Each level's latch is still compared; the light detection's lines
    printed within twice the tolerance after a latch of either build are
    left out of both (the LED: edge_pulses_aligned). The severe latch may
    come a batch later, and the pass that prints the light detection drives
    the outputs after it: near a latch the other events may differ by twice
    the tolerance."""
    kept, dropping = [], 0  # text lines of a light detection still to leave out
    for e in events:
        if e.text == LIGHT_DETECTION[0] and near_a_latch(e.time, latches):
            dropping = len(LIGHT_DETECTION)  # the title, the values and the blank line after them
        if e.kind == "text" and dropping > 0:
            dropping -= 1
            continue
        kept.append(e)
    return kept


def edge_pulses_aligned(host: list[Event], image: list[Event], latches: list[float]) -> tuple[list[Event], list[Event]]:
    """One LED pin's events of both builds, less the pulse that the light
    pattern shows in one build only, for the milliseconds between its light
    and its severe latch at a knock's edge: a pulse shorter than twice the
    tolerance, starting near a latch, where the two builds' events part."""
    def edge_pulse(events: list[Event], n: int) -> bool:
        return (n + 1 < len(events) and events[n + 1].time - events[n].time < 2 * TOLERANCE_S
                and near_a_latch(events[n].time, latches))
    h, i, kept_h, kept_i = 0, 0, [], []
    while h < len(host) and i < len(image):
        if host[h].text != image[i].text or abs(host[h].time - image[i].time) > 2 * TOLERANCE_S:
            if edge_pulse(host, h):
                h += 2
                continue
            if edge_pulse(image, i):
                i += 2
                continue
        kept_h.append(host[h])
        kept_i.append(image[i])
        h, i = h + 1, i + 1
    return kept_h + host[h:], kept_i + image[i:]


def timeline(sim: str, scenario: pathlib.Path | None, image: str | None, out: pathlib.Path,
             flash: pathlib.Path | None = None, trace: pathlib.Path | None = None) -> list[Event]:
    args = [sim, "--timeline", str(out)]
    if trace is not None:
        args += ["--trace", str(trace)]
    if flash is not None:
        args += ["--flash", str(flash)]
    if scenario is not None:
        args += ["--scenario", str(scenario)]
    if image is not None:
        args += ["--image", image]
    run = subprocess.run(args, capture_output=True, text=True, timeout=600)
    if run.returncode not in (0, 3):
        raise RuntimeError(f"{' '.join(args)}: exit {run.returncode}: {run.stderr.strip()}")
    events = []
    for line in out.read_text().splitlines():
        m = EVENT.match(line)
        if m and (kind := kind_of(m.group(2))) is not None:
            events.append(Event(float(m.group(1)), kind, m.group(2)))
    return events


def same_text(host: str, image: str, moving: bool) -> tuple[bool, bool]:
    """(matches, a sample-derived value differs) for two lines of one kind."""
    if host == image:
        return True, False
    body_h, body_i = host.removeprefix("serial: "), image.removeprefix("serial: ")
    th, ti = TEST_LINE.match(body_h), TEST_LINE.match(body_i)
    if th and ti:
        close = abs(int(th.group(1)) - int(ti.group(1))) <= TOLERANCE_S * 1000
        if close and th.group(2) == ti.group(2):
            return True, False
        return close and moving, close and moving
    dh, di = ALARM_DURATION.match(host), ALARM_DURATION.match(image)
    if dh and di:
        # The duration runs from the latch to the end, each within the
        # tolerance: it may differ by twice that.
        if abs(float(dh.group(2)) - float(di.group(2))) > 2 * TOLERANCE_S:
            return False, False
        host, image = dh.group(1) + dh.group(3), di.group(1) + di.group(3)
        if host == image:
            return True, False
    if moving and host.startswith("alarm: ") and image.startswith("alarm: "):
        # The event values (tr, pk, al) come from samples.
        return NUMBER.sub("#", host) == NUMBER.sub("#", image), True
    if moving and SAMPLE_LINE.match(body_h) and SAMPLE_LINE.match(body_i):
        # Only the numbers may differ.
        return NUMBER.sub("#", body_h) == NUMBER.sub("#", body_i), True
    return False, False


ALARM_LATCH = re.compile(r"^alarm: (light|severe) latched: tr (-?\d+\.\d+) g, pk (-?\d+\.\d+) g, "
                         r"al (-?\d+\.\d+) g$")
# The alarm line shows two decimals, the trace four: equal when they round alike.
SHOWN_G = 0.005 + 0.00005


@dataclasses.dataclass(frozen=True)
class Measure:
    time: float
    g: float
    thresholds: dict[str, float]


def measures(trace: pathlib.Path) -> list[Measure]:
    """The measure after each batch the build read, with both thresholds (its --trace)."""
    rows = []
    with trace.open() as f:
        header = f.readline().strip().split(",")
        at = {name: header.index(name) for name in ("time_s", "measure_g", "light_threshold_g", "severe_threshold_g")}
        for line in f:
            v = line.strip().split(",")
            rows.append(Measure(float(v[at["time_s"]]), float(v[at["measure_g"]]),
                                {"light": float(v[at["light_threshold_g"]]),
                                 "severe": float(v[at["severe_threshold_g"]])}))
    return rows


def alarm_value_problems(build: str, events: list[Event], trace: list[Measure]) -> tuple[int, list[str]]:
    """Each latch's event values against the measures this build itself
    computed from the samples it read: tr the first measure of the run above
    the level's threshold that the latch ends, pk the highest of that run,
    al the measure the latch saw (the last before it). Gives the latches
    checked and what is wrong."""
    problems, latches = [], 0
    for e in events:
        m = ALARM_LATCH.match(e.text)
        if not m:
            continue
        latches += 1
        level, shown = m.group(1), {"tr": float(m.group(2)), "pk": float(m.group(3)), "al": float(m.group(4))}
        before = [r for r in trace if r.time <= e.time]
        run = []
        for r in reversed(before):
            if r.g <= r.thresholds[level]:
                break
            run.insert(0, r)
        if not run:
            problems.append(f"{build}: [{e.time:.6f}] {e.text!r}: no measure above the threshold before it")
            continue
        expected = {"tr": run[0].g, "pk": max(r.g for r in run), "al": run[-1].g}
        wrong = [f"{k} {shown[k]:.2f} g, the trace's {expected[k]:.4f} g" for k in expected
                 if abs(shown[k] - expected[k]) > SHOWN_G]
        if wrong:
            problems.append(f"{build}: [{e.time:.6f}] {level} latch: " + "; ".join(wrong))
    return latches, problems


@dataclasses.dataclass
class Result:
    name: str
    events: int = 0
    largest: float = 0.0
    sample_values: int = 0
    latches: int = 0  # alarm latches whose event values were checked against the build's own trace
    problems: list[str] = dataclasses.field(default_factory=list)
    shift: int | None = None  # whole SCL-low time-outs between the builds after a hang


def runs_as_ends(events: list[Event]) -> list[Event]:
    """A run of identical lines as its first and last line."""
    kept = []
    for n, e in enumerate(events):
        first = n == 0 or events[n - 1].text != e.text
        last = n + 1 == len(events) or events[n + 1].text != e.text
        if first or last:
            kept.append(e)
    return kept


def compare(name: str, host: list[Event], image: list[Event], moving: bool, end: float, rule=None) -> Result:
    if isinstance(rule, Until):
        end = min(end, rule.at + TOLERANCE_S)
    host = [e for e in host if e.time < end - TOLERANCE_S]
    image = [e for e in image if e.time < end - TOLERANCE_S or e.kind == "fault"]
    r = Result(name, events=len(host))
    tolerance = TOLERANCE_S + (SEND_RING_DRAIN_S if isinstance(rule, Flood) else 0.0)
    for e in image:
        if e.kind == "fault":
            r.problems.append(f"the image faulted: {e.text}")
    latches = []
    if moving:
        latches = [e.time for e in host + image if e.kind.startswith("alarms ") and " latched" in e.text]
        host, image = without_edge_differences(host, latches), without_edge_differences(image, latches)
    if isinstance(rule, Hang):
        # During a hang a pass takes a whole batch of time-outs (some 0.6 s),
        # and the LED shows the tick's phase as a pass meets it: which of the
        # 100 ms phases the sparse passes meet is the builds' own. The LED is
        # compared up to the hang.
        host = [e for e in host if e.kind not in LED_PINS or e.time < rule.at]
        image = [e for e in image if e.kind not in LED_PINS or e.time < rule.at]
    kinds = ["text", "link", "resets"] + sorted({e.kind for e in host + image if e.kind.startswith(("pin ", "alarms "))})
    for kind in kinds:
        h = [e for e in host if e.kind == kind]
        i = [e for e in image if e.kind == kind]
        if moving and kind in LED_PINS:
            h, i = edge_pulses_aligned(h, i, latches)
        if isinstance(rule, Flood):
            h, i = runs_as_ends(h), runs_as_ends(i)
        for n, (a, b) in enumerate(zip(h, i)):
            ok, sampled = same_text(a.text, b.text, moving)
            if not ok:
                r.problems.append(f"{kind} #{n + 1}: host [{a.time:.6f}] {a.text!r}, image [{b.time:.6f}] {b.text!r}")
                break
            r.sample_values += sampled
            difference = b.time - a.time
            if isinstance(rule, Hang) and a.time >= rule.at:
                timeouts = round(difference / SCL_LOW_TIMEOUT_S)
                if r.shift is None:
                    r.shift = timeouts
                elif timeouts != r.shift:
                    r.problems.append(f"{kind} #{n + 1}: {timeouts} time-outs apart after the hang, "
                                      f"not {r.shift} as before")
                difference -= timeouts * SCL_LOW_TIMEOUT_S
            if near_a_latch(a.time, latches) or near_a_latch(b.time, latches):
                difference = math.copysign(max(abs(difference) - TOLERANCE_S, 0.0), difference)  # at an edge
            r.largest = max(r.largest, abs(difference))
        if len(h) != len(i):
            r.problems.append(f"{kind}: {len(h)} events on the host build, {len(i)} on the image")
    if r.largest > tolerance:
        r.problems.append(f"largest time difference {r.largest * 1000:.3f} ms, over {tolerance * 1000:.0f} ms")
    return r


def elf_with_vector_cleared(image: pathlib.Path, vector: int, out: pathlib.Path) -> None:
    data = bytearray(image.read_bytes())
    phoff, = struct.unpack_from("<I", data, 28)
    phentsize, phnum = struct.unpack_from("<HH", data, 42)
    at = 4 * vector
    for i in range(phnum):
        kind, offset, _, paddr, filesz, _ = struct.unpack_from("<6I", data, phoff + i * phentsize)
        if kind == 1 and paddr <= at < paddr + filesz:
            struct.pack_into("<I", data, offset + at - paddr, 0)
            out.write_bytes(data)
            return
    raise RuntimeError(f"{image}: no vector table at address 0")


def broken_vector(sim: str, image: str, work: pathlib.Path) -> Result:
    r = Result("TC0 vector cleared")
    broken = work / "broken.elf"
    tc0_vector = 16 + 17
    elf_with_vector_cleared(pathlib.Path(image), tc0_vector, broken)
    start = time.monotonic()
    run = subprocess.run([sim, "--image", str(broken), "--until", "30"], capture_output=True, text=True, timeout=60)
    wall = time.monotonic() - start
    faults = [l for l in run.stdout.splitlines() if "] fault: hard fault: vector 33 (IRQ 17) is 0x00000000" in l]
    if run.returncode != 3 or not faults:
        r.problems.append(f"exit {run.returncode}, no fault line for the cleared vector:\n{run.stdout[-600:]}")
    else:
        r.events = 1
        r.largest = float(EVENT.match(faults[0]).group(1))
        print(f"  {faults[0][:140]}...  ({wall:.2f} s of wall time)")
    return r


def section_sizes(image: pathlib.Path) -> dict[str, int]:
    data = image.read_bytes()
    shoff, = struct.unpack_from("<I", data, 32)
    shentsize, shnum, shstrndx = struct.unpack_from("<HHH", data, 46)
    strings = struct.unpack_from("<10I", data, shoff + shstrndx * shentsize)[4]
    sizes = {}
    for i in range(shnum):
        header = struct.unpack_from("<10I", data, shoff + i * shentsize)
        start = strings + header[0]
        sizes[data[start:data.index(b"\0", start)].decode()] = header[5]
    return sizes


def figure_text(results: list[Result]) -> str:
    """The README's sentence: each scenario's largest time difference."""
    parts = []
    for r in results:
        if r.name == "TC0 vector cleared":
            continue
        part = f"{r.name} {r.largest * 1000:.1f} ms"
        if r.shift:
            part += f" less {r.shift} time-outs"
        rule = next((s[3] for s in SCENARIOS if s[0] == r.name), None)
        if isinstance(rule, Until):
            part += f" (to {rule.at:g} s)"
        if r.name == "diagnostic mode":
            part += f" (within {(TOLERANCE_S + SEND_RING_DRAIN_S) * 1000:.0f} ms)"
        parts.append(part)
    return ("Largest time differences measured with the product image on the board layer's register models: "
            + ", ".join(parts) + ".\n")


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("sim", metavar="KORVALT_SIM")
    parser.add_argument("image", metavar="IMAGE.elf")
    parser.add_argument("--figure", type=pathlib.Path, metavar="FILE",
                        help="write each scenario's largest time difference to FILE as the README's section")
    args = parser.parse_args()
    sim, image = args.sim, args.image
    results = []
    with tempfile.TemporaryDirectory() as tmp:
        work = pathlib.Path(tmp)
        results.append(broken_vector(sim, image, work))
        stored = work / "stored.flash"
        (work / "first.txt").write_text("0.5 end\n")
        timeline(sim, work / "first.txt", None, work / "first_start.txt", stored)
        measuring = section_sizes(pathlib.Path(image)).get(".bench", 0) > 0
        if measuring:
            print(f"{image} is the measuring image (board services in RAM): the scenario table needs the product image")
            if args.figure:
                print(f"FAIL: {image}: the README's differences are the product image's", file=sys.stderr)
                return 1
        for name, text, moving, rule in [] if measuring else SCENARIOS:
            if name == "random bytes":
                text = random_flood()
            scenario = None
            if text is not None:
                scenario = work / "scenario.txt"
                scenario.write_text(text)
            # Both start from a device that holds its settings, as a
            # programmed one does after its first start.
            for build in ("host", "image"):
                (work / f"{build}.flash").write_bytes(stored.read_bytes())
            host = timeline(sim, scenario, None, work / "host.txt", work / "host.flash", work / "host.csv")
            on_image = timeline(sim, scenario, image, work / "image.txt", work / "image.flash", work / "image.csv")
            end = max([e.time for e in host + on_image] + [0.0])
            ends = [float(m.group(1)) for m in map(EVENT.match, (work / "host.txt").read_text().splitlines())
                    if m and m.group(2).startswith("summary: virtual time")]
            result = compare(name, host, on_image, moving, ends[0] if ends else end, rule)
            for build, events in (("host", host), ("image", on_image)):
                latches, problems = alarm_value_problems(build, events, measures(work / f"{build}.csv"))
                result.latches += latches
                result.problems += problems
            results.append(result)
    print(f"{'scenario':34} {'events':>7} {'largest time difference':>24} {'sample values differing':>24} "
          f"{'latches checked':>16}")
    for r in results:
        figure = f"{r.largest * 1000:.3f} ms" if r.name != "TC0 vector cleared" else f"fault at {r.largest:.6f} s"
        if r.shift:
            figure += f" less {r.shift} time-outs"
        print(f"{r.name:34} {r.events:>7} {figure:>24} {r.sample_values:>24} {r.latches:>16}")
        for p in r.problems:
            print(f"    {p}")
    failed = sum(1 for r in results if r.problems)
    print(f"{len(results) - failed} passed, {failed} failed")
    if args.figure:
        args.figure.write_text(figure_text(results))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
