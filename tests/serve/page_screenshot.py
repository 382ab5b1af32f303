#!/usr/bin/python3
"""Draws the README's picture of the commissioning page on a knock: the
virtual device knocked every two seconds, the light alarm announced with
debug text on, then the diagnostic stream of the knocks on the chart.

  page_screenshot.py BIN_FOLDER OUT.png
"""

import sys
import tempfile
import time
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


if __name__ == "__main__":
    draw(Path(sys.argv[1]).resolve(), Path(sys.argv[2]))
    print(f"page screenshot: {sys.argv[2]}")
