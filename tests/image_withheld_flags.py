#!/usr/bin/env python3
"""The bounded waits on the device image: each flag withheld from power-on.

The same cases as tests/bounded_wait_scenario_test.cpp, run on the
instruction-level core, where each wait is the compiled polling loop: the
start-up reaches its banner no later than its waits' bounds allow (a turn
of the loop may cost more than the cycle table's price of one, up to
TURN_SLACK times, as the cycle benchmark measures), the line after the
banner names the fault, requests are answered and no watchdog reset comes.
OSC16M that never starts shows on the LED instead; a transmitter that
never takes a byte leaves the line silent and the device running.

Usage: image_withheld_flags.py KORVALT_SIM KORVALT_CYCLES IMAGE.elf
"""
import concurrent.futures
import json
import re
import subprocess
import sys
import tempfile

CPU_HZ = 8e6
TURN_SLACK = 1.5        # the dearest compiled turn measured is 10 cycles against the table's 7
LINE_SLACK_S = 0.0005   # a line's time moves by a frame either way
REQUESTS = "0.5 write 0x0C 7\n0.8 read 12 1\n3 end\n"
EVENT = re.compile(r"^\[\s*(\d+\.\d+)\] (.*)$")

# flag, waits before the banner, their bound, the line after the banner, the write's result
CASES = [
    ("gclk-sync", 3, "bound_sync", "Fallo reloj: GCLK", "done"),
    ("gclk-channel", 4, "bound_sync", "Fallo reloj: PCHCTRL", "done"),
    ("sercom-sync", 5, "bound_sync", "Fallo reloj: SERCOM", "done"),
    ("tc-sync", 7, "bound_sync", "Fallo reloj: TC0", "done"),
    ("wdt-sync", 3, "bound_wdt_sync", "Fallo reloj: WDT", "done"),
    ("systick", 1, "bound_start_wait", "Fallo reloj: SysTick", "done"),
    ("i2c-phase", 0, "bound_bus_phase", None, "done"),
    ("nvm-ready", 0, "bound_nvm_ready", None, "refused"),
]


def run(sim, image, scenario, show="serial,frames,resets,led"):
    with tempfile.NamedTemporaryFile("w", suffix=".txt") as f:
        f.write(scenario)
        f.flush()
        out = subprocess.run([sim, "--image", image, "--scenario", f.name, "--show", show],
                             capture_output=True, text=True, timeout=300).stdout
    return [(float(m.group(1)), m.group(2)) for m in map(EVENT.match, out.splitlines()) if m]


def banner(events):
    times = [t for t, e in events if e == "serial: \t\tSensor de Korvalt"]
    return times[0] if times else None


def check_case(sim, image, table, reference, case):
    flag, waits, bound, report, write = case
    events = run(sim, image, f"0.0 fault withhold {flag}\n" + REQUESTS)
    problems = []
    at = banner(events)
    if at is None:
        return [f"{flag}: no banner"]
    allowed = waits * table[bound] * TURN_SLACK / CPU_HZ + LINE_SLACK_S
    if at - reference > allowed:
        problems.append(f"{flag}: banner {1000 * (at - reference):.3f} ms late, more than {1000 * allowed:.3f} ms")
    serial = [e for _, e in events if e.startswith("serial: ")]
    after = serial[4][len("serial: "):] if len(serial) > 4 else None
    if report is not None and after != report:
        problems.append(f"{flag}: after the banner {after!r}, not {report!r}")
    if report is None and any(e.startswith("serial: Fallo reloj") for e in serial):
        problems.append(f"{flag}: a clock failure reported")
    writes = [e for _, e in events if e.startswith("frame: write sub 0 position 12 result ")]
    if [w.rsplit(" ", 1)[1] for w in writes] != [write]:
        problems.append(f"{flag}: write answered {writes}, not once {write}")
    if not any(e.startswith("frame: read sub 0 position 12 result done") for _, e in events):
        problems.append(f"{flag}: the read was not answered")
    if sum(e.startswith("reset: ") for _, e in events) != 1:
        problems.append(f"{flag}: a reset besides the power-on")
    return problems


def check_oscillator(sim, image):
    events = run(sim, image, "0.0 fault withhold osc16m-ready\n2.2 power-cut\n3.2 end\n")
    low = {"7": False, "6": False}
    both = []  # when both pins went LOW together: once a second
    for t, e in events:
        if t >= 2.2:
            break
        m = re.match(r"pin ([67]) (LOW|HIGH)$", e)
        if m:
            low[m.group(1)] = m.group(2) == "LOW"
            if m.group(1) == "6" and low["6"] and low["7"]:
                both.append(t)
    gaps = [b - a for a, b in zip(both, both[1:])]
    problems = [] if len(both) == 3 and all(abs(g - 1.0) < 0.01 for g in gaps) else [
        f"osc16m-ready: both LED pins LOW together at {both}, not once a second from 0"]
    if any(e.startswith("serial: ") for t, e in events if t < 2.2):
        problems.append("osc16m-ready: text on the line on the 32 kHz clock")
    at = banner(events)
    if at is None or at < 2.2:
        problems.append("osc16m-ready: no banner after the power cut")
    return problems


def check_transmitter(sim, image):
    events = run(sim, image, "0.0 fault withhold usart-dre\n0.5 mode select diagnostic\n2.5 mode select normal\n"
                             "5 end\n")
    problems = []
    if sum(e.startswith("reset: ") for _, e in events) != 1:
        problems.append("usart-dre: a watchdog reset: a full send ring held the pass")
    if sum(e.startswith("pin 6 ") for t, e in events if t > 3.0) < 3:
        problems.append("usart-dre: the LED does not blink in normal mode again")
    return problems


def main():
    sim, cycles, image = sys.argv[1:4]
    table = json.loads(subprocess.run([cycles, "--table"], check=True, capture_output=True, text=True).stdout)
    reference = banner(run(sim, image, REQUESTS))
    with concurrent.futures.ThreadPoolExecutor(max_workers=2) as pool:
        jobs = [pool.submit(check_case, sim, image, table, reference, c) for c in CASES]
        jobs += [pool.submit(check_oscillator, sim, image), pool.submit(check_transmitter, sim, image)]
        problems = [p for j in jobs for p in j.result()]
    for p in problems:
        print(f"image_withheld_flags: {p}")
    print(f"image_withheld_flags: {len(CASES) + 2 - len({p.split(':')[0] for p in problems})} of {len(CASES) + 2} "
          f"withheld flags handled on {image}")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
