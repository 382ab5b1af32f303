#!/usr/bin/env python3
"""korvalt-ctl check against the virtual device on a pseudo-terminal, side by
side: a good board (host build, and the device image when given), and one
board for each fault a step must catch. A good board passes every step and
exits 0; a faulty one fails the step that names the fault, with exit 1, and
every step before it passes.

Usage: board_check_runs.py BIN_DIR [--image ELF] [--only NAME...]
(the host build's cases, or with --image those of the device image)

The device's clock and the check's waits run faster than real time
(korvalt-sim --pace, korvalt-ctl --pace). The power cycle the check asks for
is a power cut in the scenario, after the check has reached it.
"""
import argparse
import json
import os
import re
import subprocess
import sys
import tempfile
import threading
import time
from dataclasses import dataclass, field

STEPS = ["link", "identity", "settings", "accelerometer", "outputs", "debug", "scratch", "power cycle"]


@dataclass
class Case:
    name: str
    scenario: str
    fails: str = ""              # the step that must fail; empty: every step passes
    image: bool = False          # the device image instead of the host build
    settled_flash: bool = False  # a flash that holds the first-start settings already
    pace: int = 8
    wait_client: bool = True     # powered on when the check opens the port; else running before it
    check_args: list = field(default_factory=list)
    says: str = ""               # part of the failing step's detail


# The accelerometer at rest with its noise, so that no axis reads stuck.
REST = "0 noise 0.02\n"
# After the check has reached its power cycle (about 16 virtual seconds in).
POWER_CUT = "24 power-cut\n"
SKIP = ["--skip-power-cycle"]

CASES = [
    Case("good board", REST + POWER_CUT),
    Case("good board, device image", REST + POWER_CUT, image=True, pace=4),
    # Running before the check opened the port: its banner is read from a
    # power cycle the check asks for first.
    Case("good board already running", REST + "4 power-cut\n28 power-cut\n", wait_client=False),
    Case("good board already running, no power cycle", REST, fails="identity", wait_client=False, check_args=SKIP,
         says="no banner since the check started"),
    Case("reset loop", "0.0 fault flash-busy\n", fails="link", check_args=SKIP, says="the link is resetting"),
    Case("accelerometer absent", REST + "0.0 fault accel-absent 1000\n", fails="accelerometer", check_args=SKIP,
         says="0 samples in diagnostic mode; the device said \"Acelerometro no responde\""),
    Case("bus held", REST + "0.0 fault bus-hang\n", fails="accelerometer", check_args=SKIP),
    Case("axes stuck (no noise)", "", fails="accelerometer", check_args=SKIP, says="stuck: x at 0.00 g"),
    Case("flash locked", REST + "0.0 fault flash-locked\n", fails="scratch", settled_flash=True, check_args=SKIP,
         says="its flash did not store the bytes"),
    # The device image meets the faults as the chip would.
    Case("accelerometer absent, device image", REST + "0.0 fault accel-absent 1000\n", fails="accelerometer",
         image=True, pace=4, check_args=SKIP, says="0 samples in diagnostic mode"),
    Case("bus held, device image", REST + "0.0 fault bus-hang\n", fails="accelerometer", image=True, pace=4,
         check_args=SKIP),
    Case("flash locked, device image", REST + "0.0 fault flash-locked\n", fails="scratch", image=True, pace=4,
         settled_flash=True, check_args=SKIP, says="its flash did not store the bytes"),
]


def run_case(case, bins, image, workdir, results):
    d = os.path.join(workdir, re.sub(r"[^a-z]+", "_", case.name))
    os.makedirs(d)
    flash = os.path.join(d, "flash.bin")
    sim = [os.path.join(bins, "korvalt-sim")] + (["--image", image] if case.image else [])
    if case.settled_flash:
        # A board that has started once: its first-start settings stored.
        subprocess.run(sim + ["--flash", flash, "--until", "0.2", "--timeline", os.devnull], check=True,
                       stdout=subprocess.DEVNULL)
    scenario = os.path.join(d, "scenario.txt")
    with open(scenario, "w") as f:
        f.write(case.scenario + "600 end\n")
    err = open(os.path.join(d, "sim.err"), "w+")
    device = subprocess.Popen(sim + ["--serial", "pty"] + (["--wait-client"] if case.wait_client else []) +
                              ["--pace", str(case.pace), "--scenario",
                                     scenario, "--flash", flash, "--timeline", os.path.join(d, "timeline.txt")],
                              stdout=subprocess.DEVNULL, stderr=err)
    try:
        port = None
        deadline = time.monotonic() + 10
        while port is None and time.monotonic() < deadline and device.poll() is None:
            err.seek(0)
            m = re.match(r"serial: (/dev/pts/\d+)\n", err.read())
            port = m.group(1) if m else time.sleep(0.02)
        if port is None:
            results[case.name] = f"korvalt-sim gave no port: {open(err.name).read()}"
            return
        if not case.wait_client:
            # Its banner long gone by when the check opens the port: taken
            # here, as a terminal that watched the board start would.
            fd = os.open(port, os.O_RDWR | os.O_NOCTTY)
            time.sleep(0.3)
            os.read(fd, 65536)
            os.close(fd)
        ctl = subprocess.run([os.path.join(bins, "korvalt-ctl"), "--port", port, "--pace", str(case.pace), "check",
                              "--json"] + case.check_args, capture_output=True, text=True, timeout=120)
        results[case.name] = judge(case, ctl)
    finally:
        device.terminate()
        device.wait()
        err.close()


def judge(case, ctl):
    """Nothing when the run is as the case requires, else what is wrong."""
    try:
        report = json.loads(ctl.stdout)
    except json.JSONDecodeError:
        return f"exit {ctl.returncode}, no JSON:\n{ctl.stdout}{ctl.stderr}"
    steps = report["steps"]
    got = [s["step"] for s in steps]
    if got != STEPS:
        return f"steps {got}"
    shown = "\n".join(f"  {s['step']}: {s['result']}: {s['detail']}" for s in steps)
    want_exit = 1 if case.fails else 0
    if ctl.returncode != want_exit or report["passed"] != (not case.fails):
        return f"exit {ctl.returncode}, passed {report['passed']}:\n{shown}"
    for s in steps:
        if s["step"] == case.fails:
            if s["result"] != "fail" or not s.get("check"):
                return f"{case.fails} must fail and say what to check:\n{shown}"
            if case.says not in s["detail"]:
                return f"{case.fails} must say {case.says!r}:\n{shown}"
            break
        skipped = s["step"] == "power cycle" and "--skip-power-cycle" in case.check_args
        if s["result"] != ("skipped" if skipped else "pass"):
            return f"{s['step']} must pass:\n{shown}"
    return None


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("bins")
    p.add_argument("--image")
    p.add_argument("--only", nargs="*")
    a = p.parse_args()
    cases = [c for c in CASES if c.image == bool(a.image) and (not a.only or c.name in a.only)]
    results = {}
    start = time.monotonic()
    with tempfile.TemporaryDirectory(prefix="korvalt-check-") as workdir:
        threads = [threading.Thread(target=run_case, args=(c, a.bins, a.image, workdir, results)) for c in cases]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
    failed = 0
    for c in cases:
        problem = results.get(c.name, "did not run")
        print(f"check on {c.name}: {'as required' if problem is None else 'WRONG: ' + problem}")
        failed += problem is not None
    print(f"{len(cases)} check runs side by side in {time.monotonic() - start:.1f} s")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
