"""The commissioning page as a technician meets it: korvalt-sim on a
pseudo-terminal, korvalt-ctl serve on it (loopback, a free port), and
headless Chromium from Debian driven through chromium-driver."""

import json
import os
import re
import shutil
import signal
import subprocess
import tempfile
import time
import urllib.request
from pathlib import Path

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.support.ui import WebDriverWait

# The settings' store in the flash image: the copy's area, then the primary's.
AREA = 1280
STORE = 1024


def interrupt(process, seconds):
    """Ctrl-C, as a person ends it; killed if it does not end in time."""
    if process and process.poll() is None:
        process.send_signal(signal.SIGINT)
        try:
            process.wait(seconds)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


def store_of(flash: bytes) -> bytes:
    """The primary area's 1024-byte store, as the device loads it."""
    return flash[AREA:AREA + STORE]


class Device:
    """korvalt-sim on a pseudo-terminal with its own flash image."""

    def __init__(self, sim: str, workdir: Path, scenario: str, name: str = "device", link: Path | None = None):
        self.workdir = workdir
        self.flash = workdir / f"{name}_flash.bin"
        self.trace = workdir / f"{name}_trace.csv"
        self.timeline = workdir / f"{name}_timeline.txt"
        self.scenario = workdir / f"{name}_scenario.txt"
        self.scenario.write_text(scenario)
        self.sim = sim
        self.link = link
        self.process = None
        self.port = None
        self.start()

    def start(self):
        args = [self.sim, "--serial", "pty", "--scenario", str(self.scenario), "--flash", str(self.flash),
                "--trace", str(self.trace), "--timeline", str(self.timeline)]
        if self.link is not None:
            # A stable name for the port, as a udev rule gives a USB adapter.
            args += ["--pty-link", str(self.link)]
        self.stderr = open(self.workdir / "sim_stderr.txt", "w+")
        self.process = subprocess.Popen(args, stdout=subprocess.DEVNULL, stderr=self.stderr, cwd=self.workdir)
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            self.stderr.seek(0)
            found = re.search(r"serial: (/dev/pts/\d+)", self.stderr.read())
            if found and (self.link is None or self.link.is_symlink()):
                self.port = found.group(1)
                return
            time.sleep(0.05)
        self.stop()
        raise RuntimeError("korvalt-sim printed no pseudo-terminal")

    def stop(self):
        interrupt(self.process, 10)
        self.process = None
        self.stderr.close()

    def store(self) -> bytes:
        return store_of(self.flash.read_bytes())


class Server:
    """korvalt-ctl serve on `port`, loopback, a free TCP port."""

    def __init__(self, ctl: str, port: str, workdir: Path):
        self.output = open(workdir / "serve_stdout.txt", "w+")
        self.errors = open(workdir / "serve_stderr.txt", "w+")
        self.process = subprocess.Popen([ctl, "--port", port, "serve", "--listen", "127.0.0.1:0"],
                                        stdout=self.output, stderr=self.errors)
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            self.output.seek(0)
            found = re.search(r"(http://127\.0\.0\.1:(\d+))/\?token=([0-9a-f]+)", self.output.read())
            if found:
                self.base, self.tcp_port, self.token = found.group(1), int(found.group(2)), found.group(3)
                self.url = f"{self.base}/?token={self.token}"
                return
            if self.process.poll() is not None:
                break
            time.sleep(0.05)
        self.stop()
        raise RuntimeError("korvalt-ctl serve did not start: " + (Path(self.errors.name).read_text()))

    def stop(self):
        interrupt(self.process, 15)
        self.output.close()
        self.errors.close()

    def get(self, path):
        request = urllib.request.Request(self.base + path, headers={"Cookie": f"korvalt_token={self.token}"})
        with urllib.request.urlopen(request, timeout=30) as r:
            return json.loads(r.read())


def chromium(downloads: Path, width=1400, height=1000):
    """Headless Chromium with a fresh profile; --no-sandbox only as root."""
    profile = tempfile.mkdtemp(prefix="korvalt-chromium-")
    options = webdriver.ChromeOptions()
    options.binary_location = "/usr/bin/chromium"
    for flag in ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
                 "--disable-component-update", "--disable-sync", "--disable-dev-shm-usage",
                 f"--window-size={width},{height}", f"--user-data-dir={profile}"]:
        options.add_argument(flag)
    if os.geteuid() == 0:
        options.add_argument("--no-sandbox")
    options.add_experimental_option("prefs", {"download.default_directory": str(downloads),
                                              "download.prompt_for_download": False})
    driver = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)
    driver.set_page_load_timeout(30)
    driver.set_script_timeout(30)
    driver.korvalt_profile = profile
    return driver


def wait_for(driver, script, timeout=15, *args):
    """Until the page's `script` returns something true; returns it."""
    return WebDriverWait(driver, timeout, poll_frequency=0.05).until(lambda d: d.execute_script(script, *args))


def open_page(driver, server):
    driver.get(server.url)
    wait_for(driver, "return window.korvalt && window.korvalt.ready && window.korvalt.settings.length > 0")


def quit_driver(driver):
    driver.quit()
    shutil.rmtree(driver.korvalt_profile, ignore_errors=True)
