#!/usr/bin/python3
"""korvalt-ctl serve in a real browser: headless Chromium from Debian on
the page, against korvalt-sim on a pseudo-terminal started here, the
device's flash image read to see what it stored.

  serve_page_test.py BIN_FOLDER README
"""

import http.client
import json
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest
from pathlib import Path

from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import Select

import page_fixture as pf

BIN = (Path(sys.argv[1]) if len(sys.argv) > 1 else Path("build/bin")).resolve()
README = Path(sys.argv[2]) if len(sys.argv) > 2 else Path("README.md")
SIM, CTL = str(BIN / "korvalt-sim"), str(BIN / "korvalt-ctl")

# A knock on Z every two seconds, between the light and the severe threshold.
KNOCKS = "".join(f"{t} knock z 4 150\n" for t in range(1, 600, 2)) + "600 end\n"
# Knocks of rising size, so that the chart's peak names one knock.
RISING = "".join(f"{t} knock z {2.5 + 0.4 * (t // 2 % 5):.1f} 150\n" for t in range(1, 600, 2)) + "600 end\n"

FIRST_START = bytes([1, 3, 1, 30, 0, 100, 10, 0, 1, 50, 0, 100, 10, 0, 2, 0, 45, 0, 100, 0, 0])


def row(driver, name):
    return driver.find_element(By.CSS_SELECTOR, f'#settings tr[data-name="{name}"]')


def edit(driver, name, text):
    box = row(driver, name).find_element(By.CSS_SELECTOR, f'[name="{name}"]')
    box.clear()
    box.send_keys(text)


def result_text(driver, box_id, timeout=30):
    """The result box's text once a request has filled it."""
    return pf.wait_for(driver, f"const b = document.getElementById('{box_id}'); "
                               "return !b.hidden && b.textContent.length > 0 && b.textContent", timeout)


def clear_result(driver, box_id):
    driver.execute_script(f"const b = document.getElementById('{box_id}'); b.hidden = true; b.textContent = '';")


def wait_store(device, expected, timeout=10):
    """The flash image's store once it holds `expected` (a commit takes a while)."""
    deadline = time.monotonic() + timeout
    while True:
        store = device.store()
        if expected(store) or time.monotonic() > deadline:
            return store
        time.sleep(0.1)


class Page(unittest.TestCase):
    """One device, one server, one browser for the page's main paths."""

    @classmethod
    def setUpClass(cls):
        cls.dir = Path(tempfile.mkdtemp(prefix="korvalt-serve-test-"))
        cls.downloads = cls.dir / "downloads"
        cls.downloads.mkdir()
        cls.device = pf.Device(SIM, cls.dir, KNOCKS)
        cls.server = pf.Server(CTL, cls.device.port, cls.dir)
        cls.driver = pf.chromium(cls.downloads)
        pf.open_page(cls.driver, cls.server)

    @classmethod
    def tearDownClass(cls):
        pf.quit_driver(cls.driver)
        cls.server.stop()
        cls.device.stop()
        shutil.rmtree(cls.dir, ignore_errors=True)

    def setUp(self):
        # Each test starts from the page as it loads, the device as it holds.
        self.driver.switch_to.window(self.driver.window_handles[0])
        pf.open_page(self.driver, self.server)

    def test_page_shows_the_device_and_its_settings(self):
        d = self.driver
        pf.wait_for(d, "return document.getElementById('dev-firmware').textContent.startsWith('Hw 1')")
        self.assertEqual(d.find_element(By.ID, "dev-link").text, "answering")
        self.assertEqual(d.find_element(By.ID, "dev-port").text, self.device.port)
        names = [r.get_attribute("data-name") for r in d.find_elements(By.CSS_SELECTOR, "#settings tbody tr")]
        self.assertEqual(len(names), 18)
        threshold = row(d, "light_threshold")
        self.assertEqual(threshold.find_element(By.NAME, "light_threshold").get_attribute("value"), "3.0")
        self.assertIn("0.1 g to 15.9 g", threshold.text)
        self.assertEqual(threshold.find_element(By.CSS_SELECTOR, ".bytes").text, "1e")
        self.assertEqual(row(d, "light_delay").find_element(By.CSS_SELECTOR, ".bytes").text, "00 64")

    def test_a_changed_threshold_is_written_and_found_in_flash(self):
        d = self.driver
        clear_result(d, "settings-result")
        edit(d, "light_threshold", "3.4")
        self.assertIn("light_threshold: 3.0 g → 3.4 g", d.find_element(By.ID, "changes").text)
        d.find_element(By.ID, "write").click()
        self.assertIn("verified", result_text(d, "settings-result"))
        self.assertEqual(wait_store(self.device, lambda s: s[3] == 34)[3], 34)
        self.assertEqual(row(d, "light_threshold").find_element(By.CSS_SELECTOR, ".bytes").text, "22")
        edit(d, "light_threshold", "3.0")
        clear_result(d, "settings-result")
        d.find_element(By.ID, "write").click()
        self.assertIn("verified", result_text(d, "settings-result"))

    def test_an_out_of_range_value_is_refused_on_the_page_and_nothing_is_sent(self):
        d = self.driver
        before = self.device.store()
        d.execute_script("window.sent = []; const f = window.fetch; "
                         "window.fetch = (u, o) => { window.sent.push([u, o && o.method]); return f(u, o); };")
        for text, why in [("1.5", "outside what the device accepts (2.1 g to 15.9 g)"),
                          ("5.25", "a number with at most one decimal"), ("five", "a number with at most one decimal")]:
            edit(d, "severe_threshold", text)
            self.assertIn(why, row(d, "severe_threshold").text)
            self.assertIn("not sent", d.find_element(By.ID, "changes").text)
            self.assertFalse(d.find_element(By.ID, "write").is_enabled())
            d.execute_script("document.getElementById('write').click()")
        time.sleep(0.3)
        self.assertEqual(d.execute_script("return window.sent.filter(s => s[1] === 'POST')"), [])
        self.assertEqual(self.device.store(), before)
        d.find_element(By.ID, "discard").click()
        self.assertEqual(d.find_element(By.NAME, "severe_threshold").get_attribute("value"), "5.0")

    def test_backup_then_defaults_then_restore_gives_the_store_back(self):
        d = self.driver
        changed = {"light_threshold": "3.6", "severe_delay": "250", "impact_axis": "z"}
        r = self.post("/api/settings", {"changes": changed})
        self.assertEqual(r["status"], 0, r)
        d.find_element(By.ID, "reload").click()
        pf.wait_for(d, "return document.querySelector('[name=light_threshold]').value === '3.6'")
        first = self.device.store()
        self.assertEqual(first[1], 2)

        for f in self.downloads.glob("*"):
            f.unlink()
        d.find_element(By.ID, "backup").click()
        backup = self.downloads / "korvalt-backup.json"
        deadline = time.monotonic() + 20
        while not backup.exists() and time.monotonic() < deadline:
            time.sleep(0.1)
        self.assertEqual(json.loads(backup.read_text())["settings"]["light_threshold"], "3.6 g")

        clear_result(d, "backup-result")
        d.find_element(By.ID, "defaults").click()
        d.find_element(By.ID, "defaults-write").click()
        self.assertIn("verified", result_text(d, "backup-result"))
        self.assertEqual(wait_store(self.device, lambda s: s[:21] == FIRST_START)[:21], FIRST_START)

        clear_result(d, "backup-result")
        d.find_element(By.ID, "restore-file").send_keys(str(backup))
        diff = pf.wait_for(d, "const p = document.getElementById('restore-preview'); "
                              "return !p.hidden && document.getElementById('restore-diff').textContent")
        self.assertIn("light_threshold: 3.0 g -> 3.6 g", diff)
        self.assertIn("dry run: nothing was sent", diff)
        d.execute_script("window.progress = []; window.korvalt.onEvent = (e) => { "
                         "if (e.type === 'progress') window.progress.push([e.label.trim(), e.done, e.total]); };")
        d.find_element(By.ID, "restore-write").click()
        self.assertIn("restored", result_text(d, "backup-result"))
        # The whole store's read-back went by in steps the page showed.
        verified = [p for p in d.execute_script("return window.progress") if p[0] == "verifying"]
        self.assertEqual(verified[-1][1:], [1024, 1024])
        self.assertGreater(len(verified), 10)
        self.assertEqual(wait_store(self.device, lambda s: s == first), first)
        # The live stream outlasts the commands that listen to the link themselves.
        self.post("/api/mode", {"mode": "diagnostic"})
        pf.wait_for(d, "return window.korvalt.samplesSeen > 50", 10)
        self.post("/api/mode", {"mode": "normal"})
        self.post("/api/defaults", {})

    def test_two_tabs_share_the_stream_and_their_writes_queue(self):
        d = self.driver
        first = d.current_window_handle
        d.switch_to.new_window("tab")
        pf.open_page(d, self.server)
        second = d.current_window_handle
        self.assertEqual(self.post("/api/mode", {"mode": "diagnostic"})["status"], 0)
        # Both at once: each tab sends its write without waiting for the other.
        send = ("window.answer = null; fetch('/api/settings', {method: 'POST', headers: {'Content-Type': "
                "'application/json'}, body: JSON.stringify({changes: arguments[0]})}).then(r => r.json())"
                ".then(j => { window.answer = j; });")
        d.switch_to.window(first)
        d.execute_script(send, {"light_delay": "60"})
        d.switch_to.window(second)
        d.execute_script(send, {"severe_delay": "70"})
        for tab in (first, second):
            d.switch_to.window(tab)
            answer = pf.wait_for(d, "return window.answer", 30)
            self.assertEqual(answer["status"], 0, answer)
            self.assertIn("verified: the device holds every byte as written", answer["out"])
            # The diagnostic stream reached this tab too, amid the writes.
            pf.wait_for(d, "return window.korvalt.samplesSeen > 100", 10)
        store = wait_store(self.device, lambda s: s[4:6] == bytes([0, 60]) and s[10:12] == bytes([0, 70]))
        self.assertEqual((store[4:6], store[10:12]), (bytes([0, 60]), bytes([0, 70])))
        d.switch_to.window(second)
        d.close()
        d.switch_to.window(first)
        self.assertEqual(self.post("/api/mode", {"mode": "normal"})["status"], 0)
        self.post("/api/defaults", {})

    def test_the_light_alarm_appears_when_the_device_announces_it(self):
        d = self.driver
        d.find_element(By.CSS_SELECTOR, '[data-post="/api/debug"][data-value="true"]').click()
        self.assertIn("debug on", result_text(d, "tests-result", 30))
        # The device's own announcement comes on the live stream, beside the answer.
        pf.wait_for(d, "return document.getElementById('dev-debug').textContent === 'on'", 5)
        self.assertIn("status block", d.find_element(By.ID, "live-note").text)
        alarm = pf.wait_for(d, "const a = window.korvalt.alarms.find(a => a.level === 'light'); return a", 15)
        self.assertAlmostEqual(alarm["pk"], 4.0, delta=0.1)
        self.assertIn("light", d.find_element(By.ID, "alarms").text)
        drawn = pf.wait_for(d, "return window.korvalt.chart.data.datasets[4].data.length", 5)
        self.assertGreater(drawn, 0)
        self.assertEqual(d.execute_script("return window.korvalt.chart.data.datasets[5].data.length"), 0)
        pf.wait_for(d, "return window.korvalt.chart.data.datasets[3].data.length > 0", 5)
        self.assertIn("Detectado impacto leve:", d.find_element(By.ID, "log").text)
        # The silence a toggle needs before the next one, counted down: the
        # alarm may have come more than 3 s after debug on, so a toggle off
        # is sent first and the next toggle follows it at once.
        for word, wait_shown in (("false", False), ("true", True), ("false", True)):
            clear_result(d, "tests-result")
            d.find_element(By.CSS_SELECTOR, f'[data-post="/api/debug"][data-value="{word}"]').click()
            if wait_shown:
                waiting = pf.wait_for(d, "const w = document.getElementById('waiting'); return !w.hidden && w.textContent",
                                      5)
                self.assertRegex(waiting, r"3 s of silence.*\d\.\d s left")
            self.assertIn("debug off" if word == "false" else "debug on", result_text(d, "tests-result", 30))

    def test_each_test_button_shows_the_devices_answer(self):
        d = self.driver
        steps = [('[data-post="/api/mode"][data-value="test"]', "mode test (quick output test running): done"),
                 ('[data-post="/api/quick-test"][data-value="start"]', "quick-test start: done"),
                 ('[data-post="/api/quick-test"][data-value="stop"]', "quick-test stop: done"),
                 (("outputs-n", "2", "outputs-send"), "outputs 2: done"),
                 (("led-n", "3", "led-send"), "led 3: done"),
                 (("outputs-n", "0", "outputs-send"), "outputs 0: done"),
                 ('[data-post="/api/mode"][data-value="normal"]', "mode normal: done")]
        for control, answer in steps:
            clear_result(d, "tests-result")
            if isinstance(control, tuple):
                Select(d.find_element(By.ID, control[0])).select_by_value(control[1])
                d.find_element(By.ID, control[2]).click()
            else:
                d.find_element(By.CSS_SELECTOR, control).click()
            self.assertEqual(result_text(d, "tests-result"), answer)
        self.assertEqual(d.find_element(By.ID, "dev-mode").text, "normal")

    def test_the_readme_shows_what_the_server_prints(self):
        block = re.search(r"<!-- serve-start:begin -->.*?```console\n(.*?)```", README.read_text(), re.S)
        command, *shown = block.group(1).splitlines()
        self.assertEqual(command, "$ korvalt-ctl --port /dev/pts/3 serve")
        printed = Path(self.server.output.name).read_text().splitlines()[:len(shown)]

        def general(line):
            line = re.sub(r"/dev/pts/\d+", "/dev/pts/N", line)
            line = re.sub(r"127\.0\.0\.1:\d+", "127.0.0.1:PORT", line)
            return re.sub(r"token=[0-9a-f]{32}", "token=TOKEN", line)

        self.assertEqual([general(l) for l in shown], [general(l) for l in printed])

    def post(self, path, body):
        return request(self.server, "POST", path, json.dumps(body), origin=True)[2]


class Refusals(unittest.TestCase):
    """What the server refuses, without a browser (so also under the sanitizers)."""

    @classmethod
    def setUpClass(cls):
        cls.dir = Path(tempfile.mkdtemp(prefix="korvalt-serve-refusals-"))
        cls.device = pf.Device(SIM, cls.dir, KNOCKS)
        cls.server = pf.Server(CTL, cls.device.port, cls.dir)
        # A new chip stores its first-start settings once it has started.
        wait_store(cls.device, lambda s: s[:21] == FIRST_START)

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()
        cls.device.stop()
        shutil.rmtree(cls.dir, ignore_errors=True)

    def test_a_listen_address_that_is_not_this_machines_is_refused_before_serving(self):
        for listen in ["sensor.example:8080", "127.0.0.1", "127.0.0.1:70000"]:
            with self.subTest(listen):
                r = subprocess.run([CTL, "--port", self.device.port, "serve", "--listen", listen],
                                   capture_output=True, text=True, timeout=10)
                self.assertEqual(r.returncode, 2, r.stderr)
                self.assertIn("--listen", r.stderr)
                self.assertNotIn("the page is at", r.stdout)

    def test_refusals_leave_the_store_unchanged(self):
        """The README's refusal table, request by request."""
        before = self.device.store()
        table = refusal_table_of_readme()
        self.assertEqual([kind for kind, _ in table], list(REFUSALS), "the README's refusal table and the test's differ")
        for kind, status in table:
            with self.subTest(kind):
                got, headers = REFUSALS[kind](self.server)
                self.assertEqual(got, status)
                self.assertFalse([h for h in headers if h.lower().startswith("access-control-")])
        time.sleep(0.5)
        self.assertEqual(self.device.store(), before)



def request(server, method, path, body=None, host=None, origin=False, token=True, headers=None):
    """(status, header names, JSON answer or None) of one raw request."""
    c = http.client.HTTPConnection("127.0.0.1", server.tcp_port, timeout=30)
    h = {"Host": host or f"127.0.0.1:{server.tcp_port}"}
    if token:
        h["Cookie"] = f"korvalt_token={server.token}"
    if origin:
        h["Origin"] = server.base
    if body is not None:
        h["Content-Type"] = "application/json"
    h.update(headers or {})
    c.request(method, path, body=body, headers=h)
    r = c.getresponse()
    data = r.read()
    names = [k for k, _ in r.getheaders()]
    c.close()
    try:
        answer = json.loads(data)
    except ValueError:
        answer = None
    return r.status, names, answer


SET = json.dumps({"changes": {"light_threshold": "4.5"}})
# Request kind (as the README's table names it) -> the request.
REFUSALS = {
    "no token": lambda s: request(s, "GET", "/api/settings", token=False)[:2],
    "a wrong token": lambda s: request(s, "GET", "/api/settings", token=False,
                                       headers={"Cookie": "korvalt_token=" + "0" * 32})[:2],
    "a foreign Host (DNS rebinding)": lambda s: request(s, "GET", "/api/settings", host=f"attacker.example:{s.tcp_port}")[:2],
    "the right name on another port": lambda s: request(s, "GET", "/api/settings", host="localhost:1")[:2],
    "a write without Origin": lambda s: request(s, "POST", "/api/settings", SET)[:2],
    "a write from a foreign Origin": lambda s: request(s, "POST", "/api/settings", SET,
                                                      headers={"Origin": "http://attacker.example"})[:2],
    "a preflight (no CORS)": lambda s: request(s, "OPTIONS", "/api/settings", origin=True,
                                               headers={"Access-Control-Request-Method": "POST"})[:2],
    "malformed JSON": lambda s: request(s, "POST", "/api/settings", '{"changes": {"light_threshold": ', origin=True)[:2],
    "JSON that is not an object": lambda s: request(s, "POST", "/api/settings", "[1, 2]", origin=True)[:2],
    "a body over 64 KB": lambda s: request(s, "POST", "/api/settings", " " * 70000 + SET, origin=True)[:2],
    "an unknown setting": lambda s: request(s, "POST", "/api/settings", json.dumps({"changes": {"colour": "red"}}),
                                            origin=True)[:2],
    "a value outside the accepted range": lambda s: request(s, "POST", "/api/settings",
                                                            json.dumps({"changes": {"severe_threshold": "1.5"}}),
                                                            origin=True)[:2],
    "a restore of a file that is not a backup": lambda s: request(s, "POST", "/api/restore", '{"store": []}',
                                                                  origin=True)[:2],
}


def refusal_table_of_readme():
    """(request kind, status) of each row of the README's refusal table."""
    text = README.read_text()
    section = re.search(r"<!-- serve-refusals:begin -->(.*?)<!-- serve-refusals:end -->", text, re.S)
    assert section, "the README has no serve-refusals section"
    rows = []
    for line in section.group(1).splitlines():
        cells = [c.strip() for c in line.strip().strip("|").split("|")]
        if len(cells) == 3 and cells[1].isdigit():
            rows.append((cells[0], int(cells[1])))
    return rows


class LivePortLost(unittest.TestCase):
    """The diagnostic stream of a knock on the chart, then the port gone and back."""

    def test_knock_peak_on_the_chart_then_the_port_lost_and_back(self):
        work = Path(tempfile.mkdtemp(prefix="korvalt-serve-live-"))
        stable = work / "ttyKORVALT"
        device = pf.Device(SIM, work, RISING, link=stable)
        server = pf.Server(CTL, str(stable), work)
        driver = pf.chromium(work)
        try:
            pf.open_page(driver, server)
            driver.find_element(By.CSS_SELECTOR, '[data-value="diagnostic"]').click()
            pf.wait_for(driver, "return window.korvalt.device.mode === 'diagnostic'")
            self.assertIn("no alarms are drawn", driver.find_element(By.ID, "live-note").text)
            # Three knocks' worth of samples.
            pf.wait_for(driver, "return window.korvalt.samplesSeen > 900", 20)
            driver.find_element(By.CSS_SELECTOR, '[data-value="normal"]').click()
            pf.wait_for(driver, "return window.korvalt.device.mode === 'normal'")
            time.sleep(0.5)  # the chart's next redraw holds every sample that came
            peak = driver.execute_script("return window.korvalt.chartPeak()")
            # The shown span saved as record's CSV holds the same knocks.
            driver.find_element(By.ID, "save-csv").click()
            saved = work / "korvalt-record.csv"
            deadline = time.monotonic() + 10
            while not saved.exists() and time.monotonic() < deadline:
                time.sleep(0.1)
            rows = saved.read_text().splitlines()
            self.assertEqual(rows[0], "time_s,x_g,y_g,z_g,magnitude_g")
            self.assertAlmostEqual(max(float(r.split(",")[4]) for r in rows[1:]), peak, delta=0.01)
            device.stop()
            self.assertAlmostEqual(peak, trace_peak_in_diagnostic_mode(device), delta=0.1)

            lost = pf.wait_for(driver, "const p = document.getElementById('port-lost'); return !p.hidden && p.textContent")
            self.assertIn("opens it again", lost)
            device.start()
            pf.wait_for(driver, "return document.getElementById('port-lost').hidden", 10)
            driver.find_element(By.ID, "reload").click()
            pf.wait_for(driver, "return document.getElementById('dev-link').textContent === 'answering'", 10)
        finally:
            pf.quit_driver(driver)
            server.stop()
            device.stop()
            shutil.rmtree(work, ignore_errors=True)


class BarePseudoTerminal(unittest.TestCase):
    def test_a_bare_pseudo_terminal_gone_is_not_opened_again(self):
        """Its number goes to the next program that asks for one: here
        another virtual device, which must stay that program's alone."""
        work = Path(tempfile.mkdtemp(prefix="korvalt-serve-pts-"))
        first = pf.Device(SIM, work, KNOCKS, name="first")
        server = pf.Server(CTL, first.port, work)
        second = None
        try:
            self.assertTrue(server.get("/api/device")["port_open"])
            first.stop()
            second = pf.Device(SIM, work, KNOCKS, name="second")
            time.sleep(2.5)  # the server looks again every second
            device = server.get("/api/device")
            self.assertFalse(device["port_open"])
            self.assertIn("--pty-link", device["port_error"])
            self.assertNotIn("pc:", second.timeline.read_text())
        finally:
            server.stop()
            first.stop()
            if second:
                second.stop()
            shutil.rmtree(work, ignore_errors=True)


def trace_peak_in_diagnostic_mode(device):
    """The highest magnitude of the averaged samples korvalt-sim traced while
    the device was in diagnostic mode (which computes no measure)."""
    frames = []
    for line in device.timeline.read_text().splitlines():
        m = re.match(r"\[\s*([\d.]+)\] pc: \d+ bytes from the client: (.*)", line)
        if m:
            frames.append((float(m.group(1)), bytes.fromhex(m.group(2).replace(" ", ""))))
    # Mode select: command 3, subcommand 0, argument 100 (diagnostic) or 0.
    on = [t for t, f in frames if f[5:7] == b"\x03\x00" and f[11] == 100]
    off = [t for t, f in frames if f[5:7] == b"\x03\x00" and f[11] == 0 and on and t > on[-1]]
    peak = 0.0
    for line in device.trace.read_text().splitlines()[1:]:
        fields = line.split(",")
        # The request takes effect on the device's next pass.
        if on[-1] <= float(fields[0]) <= off[0] + 0.05:
            peak = max(peak, sum(float(v) ** 2 for v in fields[1:4]) ** 0.5)
    return peak


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1] + sys.argv[3:], verbosity=2)
