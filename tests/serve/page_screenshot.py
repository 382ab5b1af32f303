#!/usr/bin/python3
"""Draws the README's picture of the commissioning page on a knock: the
virtual device knocked every two seconds, the light alarm announced with
debug text on, then the diagnostic stream of the knocks on the chart. A
browser's picture of a live device is never the same twice, so the check
looks at what it shows: the page's width, its header, and the chart's
measure and both thresholds drawn in their colours.

  page_screenshot.py BIN_FOLDER OUT.png    draw it
  page_screenshot.py --check PICTURE.png   check it
"""

import struct
import shutil
import sys
import tempfile
import time
import zlib
from collections import Counter
from pathlib import Path

from selenium.webdriver.common.by import By

import page_fixture as pf

WIDTH = 1400


def draw(bin_folder: Path, out: Path):
    work = Path(tempfile.mkdtemp(prefix="korvalt-serve-shot-"))
    scenario = "".join(f"{t} knock z {3.2 + 0.4 * (t // 2 % 4):.1f} 150\n" for t in range(1, 600, 2)) + "600 end\n"
    device = pf.Device(str(bin_folder / "korvalt-sim"), work, scenario)
    server = pf.Server(str(bin_folder / "korvalt-ctl"), device.port, work)
    driver = pf.chromium(work, WIDTH, 1000)
    try:
        pf.open_page(driver, server)
        driver.find_element(By.CSS_SELECTOR, '[data-post="/api/debug"][data-value="true"]').click()
        pf.wait_for(driver, "return window.korvalt.alarms.length > 0", 30)
        driver.find_element(By.CSS_SELECTOR, '[data-value="diagnostic"]').click()
        pf.wait_for(driver, "return window.korvalt.device.mode === 'diagnostic'", 30)
        # A span of a few knocks, then frozen for the picture.
        driver.execute_script("const s = document.getElementById('span'); s.value = '10'; "
                              "s.dispatchEvent(new Event('change'));")
        time.sleep(9)
        driver.find_element(By.ID, "pause").click()
        edit = driver.find_element(By.NAME, "light_threshold")
        edit.clear()
        edit.send_keys("3.5")
        driver.execute_script("document.activeElement.blur(); window.scrollTo(0, 0);")
        height = driver.execute_script("return document.documentElement.scrollHeight")
        driver.set_window_size(WIDTH, height + 120)
        time.sleep(0.5)
        driver.save_screenshot(str(out))
    finally:
        pf.quit_driver(driver)
        server.stop()
        device.stop()
        shutil.rmtree(work, ignore_errors=True)


def pixels(png: Path):
    """(width, height, Counter of RGB colours) of an 8-bit RGB or RGBA PNG."""
    data = png.read_bytes()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError(f"{png}: not a PNG")
    at, idat, header = 8, b"", None
    while at < len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        body = data[at + 8:at + 8 + length]
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        at += 12 + length
    width, height, depth, colour, _, _, interlace = header
    if depth != 8 or colour not in (2, 6) or interlace:
        raise ValueError(f"{png}: not 8-bit RGB or RGBA")
    step = 3 if colour == 2 else 4
    raw, stride = zlib.decompress(idat), width * step
    counts, previous = Counter(), bytearray(stride)
    for y in range(height):
        kind, line = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            left = line[i - step] if i >= step else 0
            up, corner = previous[i], previous[i - step] if i >= step else 0
            if kind == 1:
                line[i] = (line[i] + left) & 255
            elif kind == 2:
                line[i] = (line[i] + up) & 255
            elif kind == 3:
                line[i] = (line[i] + (left + up) // 2) & 255
            elif kind == 4:
                p = left + up - corner
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - corner)
                line[i] = (line[i] + (left if pa <= pb and pa <= pc else up if pb <= pc else corner)) & 255
        counts.update(bytes(line[i:i + 3]) for i in range(0, stride, step))
        previous = line
    return width, height, counts


# The page's colours (page.css, the chart's datasets), each with the fewest
# pixels a picture of a knock shows of it.
SHOWN = {"the header": ("1d2430", 20000), "the measure's line": ("2458c6", 1500),
         "the light threshold": ("d98e04", 300), "the severe threshold": ("c0362c", 300)}


def check(png: Path) -> list[str]:
    width, _, counts = pixels(png)
    problems = [] if width == WIDTH else [f"{png}: {width} pixels wide, not {WIDTH}"]
    for what, (colour, fewest) in SHOWN.items():
        if counts[bytes.fromhex(colour)] < fewest:
            problems.append(f"{png}: {what} (#{colour}) hardly shows ({counts[bytes.fromhex(colour)]} pixels)")
    return problems


if __name__ == "__main__":
    if sys.argv[1] == "--check":
        found = check(Path(sys.argv[2]))
        for f in found:
            print("FAIL:", f, file=sys.stderr)
        sys.exit(1 if found else 0)
    draw(Path(sys.argv[1]).resolve(), Path(sys.argv[2]))
    print(f"page screenshot: {sys.argv[2]}")
