#!/usr/bin/env python3
"""korvalt-ctl check against the virtual device on a pseudo-terminal, side by
side: a good board (host build, and the device image when given), and one
board for each fault a step must catch. A good board passes every step and
exits 0; a faulty one fails the step that names the fault, with exit 1, and
every step before it passes.

Usage: board_check_runs.py BIN_DIR [--image ELF] [--slower N] [--only NAME...]
(the host build's cases, or with --image those of the device image)

The device's clock and the check's waits run faster than real time
(korvalt-sim --pace, korvalt-ctl --pace). The power cycle the check asks for
is a power cut in the scenario, after the check has reached it.
"""
import argparse
import json
import os
import pathlib
import re
import shlex
import signal
import subprocess
import sys
import tempfile
import threading
import time
from dataclasses import dataclass, field

ROOT = pathlib.Path(__file__).resolve().parent.parent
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
    readme: bool = False         # the README's check: its command lines, its output as shown
    interrupt_at: str = ""       # Ctrl-C when the check says this; the scratch byte must be as it was


# The accelerometer at rest with its noise, so that no axis reads stuck.
REST = "0 noise 0.02\n"
# After the check has reached its power cycle (about 16 virtual seconds in).
POWER_CUT = "24 power-cut\n"
SKIP = ["--skip-power-cycle"]

CASES = [
    Case("good board", REST + POWER_CUT),
    Case("the README's check", "", readme=True),
    Case("interrupted at the power cycle", REST, fails="power cycle", interrupt_at="power cycle: switch",
         says="interrupted"),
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


def readme_check():
    """The README's check: the two command lines and the output under them."""
    text = (ROOT / "README.md").read_text()
    block = text[text.index("<!-- check-output:begin -->"):text.index("<!-- check-output:end -->")]
    lines = [line for line in block.splitlines()[2:] if line != "```"]
    commands = [line[2:] for line in lines if line.startswith("$ ")]
    return commands, [line for line in lines if not line.startswith("$ ")]


def steady(lines):
    """The output without what moves from run to run: the accelerometer's figures."""
    return [re.sub(r"\d", "#", line) if line.startswith("accelerometer") else line for line in lines]


def run_case(case, bins, image, workdir, results):
    d = os.path.join(workdir, re.sub(r"[^a-z]+", "_", case.name))
    os.makedirs(d)
    flash = os.path.join(d, "flash.bin")
    sim = [os.path.join(bins, "korvalt-sim")] + (["--image", image] if case.image else [])
    ctl_args = ["check", "--json"] + case.check_args
    if case.readme:
        (sim_line, ctl_line), shown = readme_check()
        if not sim_line.startswith("korvalt-sim ") or not sim_line.endswith(" &") or ctl_line != "korvalt-ctl check":
            results[case.name] = f"the README's commands are not a korvalt-sim beside korvalt-ctl check: {sim_line!r}"
            return
        sim += shlex.split(sim_line[:-2])[1:]
        ctl_args = ["check"]
    if case.settled_flash:
        # A board that has started once: its first-start settings stored.
        subprocess.run(sim + ["--flash", flash, "--until", "0.2", "--timeline", os.devnull], check=True,
                       stdout=subprocess.DEVNULL)
    if not case.readme:
        scenario = os.path.join(d, "scenario.txt")
        with open(scenario, "w") as f:
            f.write(case.scenario + "600 end\n")
        sim += ["--serial", "pty"] + (["--wait-client"] if case.wait_client else []) + ["--scenario", scenario]
    err = open(os.path.join(d, "sim.err"), "w+")
    device = subprocess.Popen(sim + ["--pace", str(case.pace), "--flash", flash, "--timeline",
                                     os.path.join(d, "timeline.txt")],
                              cwd=ROOT, stdout=subprocess.DEVNULL, stderr=err)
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
        ctl_argv = [os.path.join(bins, "korvalt-ctl"), "--port", port, "--pace", str(case.pace)]
        if case.interrupt_at:
            results[case.name] = interrupted(case, ctl_argv, ctl_args, d)
            return
        ctl = subprocess.run(ctl_argv + ctl_args, capture_output=True, text=True, timeout=120)
        if case.readme:
            got = ctl.stdout.splitlines()
            results[case.name] = None if ctl.returncode == 0 and steady(got) == steady(shown) else \
                f"exit {ctl.returncode}, the output differs from the README's:\n{ctl.stdout}{ctl.stderr}"
        else:
            results[case.name] = judge(case, ctl)
    finally:
        device.terminate()
        device.wait()
        err.close()


def interrupted(case, ctl_argv, ctl_args, d):
    """Ctrl-C at the step: it fails as interrupted, and the board is put back."""
    ctl = subprocess.Popen(ctl_argv + ctl_args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    said = ""
    for line in ctl.stderr:
        said += line
        if case.interrupt_at in line:
            ctl.send_signal(signal.SIGINT)
            break
    out, err = ctl.communicate(timeout=60)
    problem = judge(case, subprocess.CompletedProcess(ctl.args, ctl.returncode, out, said + err))
    if problem:
        return problem
    backup = os.path.join(d, "after.json")
    b = subprocess.run(ctl_argv + ["backup", backup], capture_output=True, text=True, timeout=60)
    if b.returncode != 0:
        return f"backup after the check: {b.stderr}"
    last = json.load(open(backup))["store"][-1][-2:]
    return None if last == "ff" else f"address 1023 holds {last}, not ff as before the check"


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
    identified = steps[1]["result"] == "pass"
    if report["identity"] != ("Hw 1 Fw 1.0" if identified else None):
        return f"identity {report['identity']!r} with the identity step {steps[1]['result']}"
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
    p.add_argument("--slower", type=int, default=1,
                   help="the build runs about N times slower (a sanitizer's): every pace divided by N")
    p.add_argument("--only", nargs="*")
    a = p.parse_args()
    cases = [c for c in CASES if c.image == bool(a.image) and (not a.only or c.name in a.only)]
    for c in cases:
        # A device that cannot keep its pace looks slow to the check: its
        # samples would come at fewer a second than the mode gives.
        c.pace = max(1, c.pace // a.slower)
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
