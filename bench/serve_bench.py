#!/usr/bin/python3
"""korvalt-ctl serve against the virtual device: the page's first load
(until it shows the device's settings; goal under 0.5 s) and the diagnostic
stream's delivery (each sample on the page within 0.2 s of the tool reading
it), side by side with korvalt-ctl record on the same stream. Fails when a
goal is missed.

  serve_bench.py BIN_FOLDER [--loads N] [--seconds S] [--figure FILE]

--figure writes the README's section (bench/readme_figures.py registers it).
"""

import argparse
import csv
import statistics
import subprocess
import shutil
import sys
import tempfile
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "tests" / "serve"))

import page_fixture as pf  # noqa: E402

LOAD_GOAL_S = 0.5
DELIVERY_GOAL_S = 0.2
# The chart is redrawn four times a second: a redraw of the whole history
# within this leaves the page free to answer the technician.
REDRAW_GOAL_S = 0.05
HISTORY_S = 600
KNOCKS = "".join(f"{t} knock z 4 150\n" for t in range(1, 1200, 2)) + "1200 end\n"


def first_loads(driver, server, count):
    """Seconds from navigation to the settings shown, for each fresh load."""
    times = []
    for _ in range(count):
        driver.get("about:blank")
        driver.delete_all_cookies()
        pf.open_page(driver, server)
        times.append(driver.execute_script("return window.korvalt.readyAt / 1000"))
    return times


def page_delivery(driver, seconds):
    """(samples a second, delays in s) of the diagnostic stream on the page."""
    driver.execute_script("window.delays = []; window.korvalt.onEvent = (e) => { "
                          "if (e.type === 'sample') window.delays.push(performance.timeOrigin + performance.now() - e.at_ms); };")
    driver.find_element("css selector", '[data-value="diagnostic"]').click()
    pf.wait_for(driver, "return window.delays.length > 0", 10)
    driver.execute_script("window.delays = [];")
    start = driver.execute_script("return performance.now()")
    driver.execute_script(f"return new Promise(r => setTimeout(r, {seconds * 1000}))")
    end = driver.execute_script("return performance.now()")
    # The page's clock and the server's are the same machine's, read a hair apart.
    delays = [max(0.0, d / 1000) for d in driver.execute_script("return window.delays")]
    driver.find_element("css selector", '[data-value="normal"]').click()
    pf.wait_for(driver, "return window.korvalt.device.mode === 'normal'", 10)
    return len(delays) / ((end - start) / 1000), delays


def long_history_redraw(driver):
    """Seconds one redraw takes with 10 minutes of the stream kept and shown."""
    return driver.execute_script(f"""
        const k = window.korvalt, end = k.serverNow.t;
        k.paused = end;
        for (let i = 0; i < {HISTORY_S} * 150; i++) {{
          const t = end - {HISTORY_S} + i / 150, m = i % 300 < 20 ? 4 : 1;
          k.handle({{type: 'sample', t, x: 0, y: 0, z: m, m, at_ms: 0}});
        }}
        k.spanS = {HISTORY_S};
        const start = performance.now();
        for (let i = 0; i < 10; i++) k.redraw();
        return (performance.now() - start) / 10 / 1000;""")


def record_rate(ctl, port, seconds, work):
    out = work / "record.csv"
    subprocess.run([ctl, "--port", port, "record", str(out), "--seconds", str(seconds)], check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=seconds + 30)
    rows = list(csv.DictReader(out.open()))
    span = float(rows[-1]["time_s"]) - float(rows[0]["time_s"])
    return (len(rows) - 1) / span


def quantile(values, q):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(q * len(ordered)))]


def main():
    p = argparse.ArgumentParser()
    p.add_argument("bin", type=Path)
    p.add_argument("--loads", type=int, default=10)
    p.add_argument("--seconds", type=float, default=20)
    p.add_argument("--figure", type=Path, help="write the README's section of figures to this file")
    a = p.parse_args()
    bin_folder = a.bin.resolve()
    work = Path(tempfile.mkdtemp(prefix="korvalt-serve-bench-"))
    device = pf.Device(str(bin_folder / "korvalt-sim"), work, KNOCKS)
    try:
        server = pf.Server(str(bin_folder / "korvalt-ctl"), device.port, work)
        driver = pf.chromium(work)
        try:
            loads = first_loads(driver, server, a.loads)
            rate, delays = page_delivery(driver, a.seconds)
            redraw = long_history_redraw(driver)
        finally:
            pf.quit_driver(driver)
            server.stop()
        recorded = record_rate(str(bin_folder / "korvalt-ctl"), device.port, a.seconds, work)
    finally:
        device.stop()
        shutil.rmtree(work, ignore_errors=True)

    within = sum(d <= DELIVERY_GOAL_S for d in delays) / max(1, len(delays))
    body = "\n".join([
        f"Measured by `bench/serve_bench.py` ({a.loads} loads, {a.seconds:g} s of the diagnostic stream each way):",
        "",
        "| | first load, median | slowest | samples a second | within 0.2 s of the tool | 99 % within | worst |",
        "|---|---:|---:|---:|---:|---:|---:|",
        f"| `korvalt-ctl record` | | | {recorded:.0f} | (the tool itself) | | |",
        f"| `korvalt-ctl serve`, the page | {statistics.median(loads) * 1000:.0f} ms | {max(loads) * 1000:.0f} ms | "
        f"{rate:.0f} | {within * 100:.0f} % | {max(0.1, quantile(delays, 0.99) * 1000):.1f} ms | "
        f"{max(0.1, max(delays) * 1000):.1f} ms |",
        "",
        f"With {HISTORY_S // 60} minutes of the stream kept and all of it shown ({HISTORY_S * 150} samples), a redraw "
        f"of the chart takes {redraw * 1000:.0f} ms (goal: under {REDRAW_GOAL_S * 1000:.0f} ms; it is redrawn four "
        "times a second).",
    ])
    print(body)
    failed = []
    if statistics.median(loads) > LOAD_GOAL_S:
        failed.append(f"first load {statistics.median(loads):.3f} s over the goal of {LOAD_GOAL_S} s")
    if within < 1.0:
        failed.append(f"{(1 - within) * 100:.1f} % of the samples later than {DELIVERY_GOAL_S} s")
    if redraw > REDRAW_GOAL_S:
        failed.append(f"a redraw of {HISTORY_S} s takes {redraw * 1000:.0f} ms")
    if rate < 0.9 * recorded:
        failed.append(f"the page got {rate:.0f} samples a second, record {recorded:.0f}")
    if a.figure:
        a.figure.write_text(body + "\n")
    for f in failed:
        print("serve bench: goal missed:", f, file=sys.stderr)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
