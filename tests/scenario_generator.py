"""Seeded random scenarios for korvalt-sim: knocks, noise, recordings, valid
and broken request frames, "@DBG", every model fault and power cuts, with
and without `nvm N`. The same seed gives the same scenario text on every
machine (Python's own generator, seeded with the number alone).

`generate(seed)` returns the scenario text; `faults=False` leaves out the
model faults and the power cuts. `generate_comparable(seed)` is a scenario
on which the host build and the device image must agree event for event.
"""

import random
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
RECORDINGS = [ROOT / "examples" / "sisfall" / "F01_SA01_R01.txt", ROOT / "tests" / "data" / "sisfall" / "D19_SA01_R01.txt"]

# Bytes of the settings block the generator writes, in and out of what the
# device accepts, so that its repairs run too.
SETTING_VALUES = {
    0: [0, 1, 2, 3, 255], 1: [0, 1, 2, 3, 4], 2: [0, 1, 2], 3: [0, 1, 30, 159, 160, 255], 4: [0, 0x27, 0x30],
    5: [0, 100, 0x0F, 0x10], 6: [0, 1, 10, 99, 100], 7: [0, 1, 2], 8: [0, 1, 2], 9: [20, 21, 50, 159, 160],
    10: [0, 0x27, 0x30], 11: [0, 100, 0x0F, 0x10], 12: [0, 1, 10, 99, 100], 13: [0, 1, 2],
}
MODES = ["select normal", "select test", "select diagnostic", "select 7", "quick-test start", "quick-test stop",
         "outputs 0", "outputs 2", "outputs 4", "led 1", "led 3", "stream on", "stream off"]


def hex_bytes(data):
    return " ".join(f"{b:02X}" for b in data)


class _Writer:
    def __init__(self, rng):
        self.rng = rng
        self.t = 0.3
        self.lines = []

    def at(self, gap, text):
        self.t += gap
        self.lines.append(f"{self.t:.4f} {text}")

    def gap(self):
        # Mostly the link's pace (an answer, then the next request), now and
        # then back to back or after a long quiet.
        r = self.rng.random()
        if r < 0.1:
            return self.rng.uniform(0.0, 0.05)
        if r < 0.85:
            return self.rng.uniform(0.15, 1.2)
        return self.rng.uniform(1.2, 6.0)


def _request(w):
    rng = w.rng
    kind = rng.choices(["read", "write-setting", "write-store", "mode"], [4, 3, 3, 2])[0]
    if kind == "read":
        if rng.random() < 0.6:
            return "read 0 21"
        address = rng.choice([rng.randrange(0, 1024), rng.randrange(1000, 1024), rng.randrange(1024, 1100)])
        return f"read {address} {rng.randrange(0, 52)}"
    if kind == "write-setting":
        first = rng.randrange(0, 14)
        count = rng.randrange(1, 15 - first)
        values = [rng.choice(SETTING_VALUES[a]) if rng.random() < 0.8 else rng.randrange(256)
                  for a in range(first, first + count)]
        return f"write {first} " + " ".join(str(v) for v in values)
    if kind == "write-store":
        address = rng.choice([rng.randrange(21, 1024), rng.randrange(1000, 1024), rng.randrange(1024, 1040)])
        count = rng.choice([1, 2, rng.randrange(1, 40), rng.randrange(40, 116)])
        return f"write {address} " + " ".join(str(rng.randrange(256)) for _ in range(count))
    return "mode " + rng.choice(MODES)


def _broken_frame(rng):
    """'@' "KOV", a length, command, subcommand, position, count and data,
    then two bytes in place of the CRC: all but one in 65536 fail the check."""
    data = [rng.randrange(256) for _ in range(rng.randrange(0, 8))]
    body = [0x40, 0x4B, 0x4F, 0x56, 13 + len(data), rng.choice([0, 1, 3]), 0, 0, rng.randrange(4),
            rng.randrange(256), rng.randrange(0, 20), *data, rng.randrange(256), rng.randrange(256)]
    how = rng.randrange(3)
    if how == 1:  # cut short
        body = body[:rng.randrange(1, len(body))]
    elif how == 2:  # a length field larger than what comes
        body[4] = min(255, body[4] + rng.randrange(1, 20))
    return body


def generate(seed, faults=True):
    rng = random.Random(seed)
    w = _Writer(rng)
    w.lines.append(f"# random scenario, seed {seed}{'' if faults else ', without faults or power cuts'}")
    length = rng.uniform(8, 30)
    weights = {"request": 10, "knock": 3, "noise": 1, "rest": 0.5, "replay": 0.3, "debug": 1, "broken": 1,
               "garbage": 0.5}
    if faults:
        weights.update({"accel-absent": 0.3, "accel-off-bus": 0.3, "bus-hang": 0.1, "flash-busy": 0.12,
                        "flash-locked": 0.06, "power-cut": 0.8, "power-cut nvm": 0.8})
    kinds, kind_weights = list(weights), list(weights.values())
    while w.t < length:
        kind = rng.choices(kinds, kind_weights)[0]
        gap = w.gap()
        if kind == "request":
            request = _request(w)
            w.at(gap, request)
            # Half the writes are read back, as korvalt-ctl does: what a
            # power cut in the commit left is then looked at.
            words = request.split()
            if words[0] == "write" and rng.random() < 0.5:
                w.at(w.gap(), f"read {words[1]} {min(len(words) - 2, 51)}")
        elif kind == "knock":
            shape = rng.choice(["", " square", " halfsine"])
            w.at(gap, f"knock {rng.choice('xyz')} {rng.uniform(0.3, 14):.2f} {rng.uniform(2, 400):.1f}{shape}")
        elif kind == "noise":
            w.at(gap, f"noise {rng.choice([0, 0.01, 0.05, 0.2]):g}")
        elif kind == "rest":
            w.at(gap, f"rest {rng.choice('xyz')}")
        elif kind == "replay":
            w.at(gap, f"replay {rng.choice(RECORDINGS)}")
        elif kind == "debug":
            w.at(gap, "debug")
        elif kind == "broken":
            w.at(gap, "send " + hex_bytes(_broken_frame(rng)))
        elif kind == "garbage":
            w.at(gap, "send " + hex_bytes(rng.randrange(256) for _ in range(rng.randrange(1, 40))))
        elif kind in ("accel-absent", "accel-off-bus"):
            w.at(gap, f"fault {kind} {rng.uniform(0.1, 2.5):.2f}")
        elif kind in ("bus-hang", "flash-busy", "flash-locked"):
            w.at(gap, f"fault {kind}")
        elif kind == "power-cut":
            w.at(gap, "power-cut")
        else:
            # A commit is some 44 operations, the first area's then the
            # second's: half the cuts fall in the second area's pages.
            w.at(gap, f"power-cut nvm {rng.choice([rng.randrange(1, 60), rng.randrange(28, 45)])}")
    w.at(4.0, "end")
    return "\n".join(w.lines) + "\n"


def generate_comparable(seed):
    """A scenario on which the host build and the device image must agree
    event for event: knocks well away from both thresholds and from
    commits, requests alone on the line, power cuts away from commits or at
    a flash operation counted (the same on both), no model fault, no
    diagnostic stream, no debug text (its status block, once a second on a
    phase of its own, costs the image up to 22 ms of a pass: where it meets
    a change of the LED, the two add up past the tolerance; the fixed table
    of tests/image_differential.py has debug on). Times differ between the builds by the image's
    instructions, so nothing is placed where that could change an outcome."""
    rng = random.Random(seed)
    lines = [f"# random scenario for two builds, seed {seed}", "0.3000 rest z"]
    t = 0.5

    def at(offset, text):
        lines.append(f"{t + offset:.4f} {text}")

    for _ in range(rng.randrange(4, 9)):
        kind = rng.choice(["knock", "knock", "read", "write", "setting", "cut", "cut-in-commit", "mode"])
        length = 2.0
        if kind == "knock":
            peak = rng.choice([rng.uniform(1.3, 2.2), rng.uniform(3.6, 4.4), rng.uniform(6.5, 12)])
            at(0.2, f"knock {rng.choice('xyz')} {peak:.2f} {rng.uniform(160, 300):.0f}")
        elif kind == "read":
            at(0.3, rng.choice(["read 0 21", f"read {rng.randrange(21, 973)} {rng.randrange(1, 52)}"]))
        elif kind in ("write", "cut-in-commit"):
            address = rng.randrange(21, 900)
            data = [rng.randrange(256) for _ in range(rng.randrange(1, 52))]
            if kind == "cut-in-commit":
                at(0.2, f"power-cut nvm {rng.randrange(1, 45)}")
            at(0.3, f"write {address} " + " ".join(map(str, data)))
            at(1.2, f"read {address} {len(data)}")
        elif kind == "setting":
            # Alarm times and inverts: the thresholds stay where the knocks
            # expect them.
            address = rng.choice([6, 7, 12, 13])
            at(0.3, f"write {address} {rng.randrange(1, 100) if address in (6, 12) else rng.randrange(2)}")
            at(1.2, "read 0 21")
        elif kind == "cut":
            at(0.3, "power-cut")
        else:
            at(0.2, "mode select test")
            at(0.6, rng.choice(["mode outputs 1", "mode outputs 3", "mode led 2", "mode stream on"]))
            at(1.0, "mode stream off")
            at(1.4, "mode select normal")
        t += length
    lines.append(f"{t + 1.0:.4f} end")
    return "\n".join(lines) + "\n"


if __name__ == "__main__":
    import sys
    print(generate(int(sys.argv[1]) if len(sys.argv) > 1 else 1), end="")
