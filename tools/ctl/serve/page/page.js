// The commissioning page: the device panel, the settings form, backup and
// restore, the tests, and the live view of what the device reports. Every
// request goes to korvalt-ctl serve, which checks it again and runs it on
// the one link; the live view comes as server-sent events.
"use strict";
(() => {
  const $ = (id) => document.getElementById(id);

  // History kept for the chart: well over 10 minutes of the diagnostic
  // stream (the line carries about 150 samples a second).
  const kCapacity = 200000;
  // Points drawn for the shown span: each bucket keeps its lowest and highest.
  const kBuckets = 700;
  const kLogLines = 400;

  const page = {
    settings: [],
    device: null,
    serverNow: { at: performance.now(), t: 0 },
    paused: null,  // the server time frozen at pause
    spanS: 30,
    dirty: true,
    samplesSeen: 0,
    logLines: [],
    logDirty: false,
    alarms: [],
    ready: false,
  };

  // --- a ring of (time, value) pairs, times rising
  class Series {
    constructor(capacity) { this.t = new Float64Array(capacity); this.v = new Float32Array(capacity); this.start = 0; this.count = 0; }
    push(t, v) {
      const cap = this.t.length;
      const at = (this.start + this.count) % cap;
      this.t[at] = t; this.v[at] = v;
      if (this.count < cap) this.count++; else this.start = (this.start + 1) % cap;
    }
    time(i) { return this.t[(this.start + i) % this.t.length]; }
    value(i) { return this.v[(this.start + i) % this.t.length]; }
    firstFrom(t) {  // index of the first entry at or after t
      let lo = 0, hi = this.count;
      while (lo < hi) { const mid = (lo + hi) >> 1; if (this.time(mid) < t) lo = mid + 1; else hi = mid; }
      return lo;
    }
    // Points of [a, b] thinned to min and max per bucket, peaks kept.
    points(a, b, buckets) {
      const out = [];
      const first = this.firstFrom(a), end = this.firstFrom(b + 1e-9);
      if (end - first <= 2 * buckets) {
        for (let i = first; i < end; i++) out.push({ x: this.time(i), y: this.value(i) });
        return out;
      }
      const width = (b - a) / buckets;
      let i = first;
      for (let k = 0; k < buckets && i < end; k++) {
        const limit = a + (k + 1) * width;
        let lo = -1, hi = -1;
        for (; i < end && this.time(i) < limit; i++) {
          if (lo < 0 || this.value(i) < this.value(lo)) lo = i;
          if (hi < 0 || this.value(i) > this.value(hi)) hi = i;
        }
        if (lo < 0) continue;
        const [p, q] = lo < hi ? [lo, hi] : [hi, lo];
        out.push({ x: this.time(p), y: this.value(p) });
        if (q !== p) out.push({ x: this.time(q), y: this.value(q) });
      }
      return out;
    }
  }
  const diagnostic = new Series(kCapacity);
  const statusMeasure = new Series(36000);

  // --- requests to the server
  async function api(method, path, body) {
    const options = { method, headers: {} };
    if (body !== undefined) {
      options.headers["Content-Type"] = "application/json";
      options.body = typeof body === "string" ? body : JSON.stringify(body);
    }
    let answer;
    try {
      const r = await fetch(path, options);
      answer = await r.json().catch(() => ({ err: [`the server answered ${r.status}`] }));
      answer.http = r.status;
    } catch (e) {
      answer = { http: 0, err: ["the server does not answer: is korvalt-ctl serve still running?"] };
    }
    return answer;
  }

  function showResult(box, answer, fallback) {
    const lines = [...(answer.out || []), ...(answer.err || [])];
    box.hidden = false;
    box.textContent = lines.length ? lines.join("\n") : (answer.http === 200 ? fallback || "done" : `failed (${answer.http})`);
    box.classList.toggle("bad", answer.http !== 200);
  }

  function busy(button, promise) {
    button.disabled = true;
    return promise.finally(() => { button.disabled = false; });
  }

  // --- time: events carry the server's seconds
  function serverTime() { return page.serverNow.t + (performance.now() - page.serverNow.at) / 1000; }
  function seenServerTime(t) { if (t > serverTime()) page.serverNow = { at: performance.now(), t }; }
  function clockText(t) {
    const wall = new Date(Date.now() - (serverTime() - t) * 1000);
    return wall.toLocaleTimeString();
  }

  // --- the device panel
  function showDevice(d) {
    page.device = d;
    if (typeof d.now === "number") page.serverNow = { at: performance.now(), t: d.now };
    $("dev-port").textContent = d.port || "(none given: --port)";
    const link = $("dev-link");
    link.textContent = d.link;
    link.className = "badge " + d.link.replace(/ .*/, "").replace("no", "no-port");
    link.title = [d.link_meaning, d.link_seen, d.link_check && "Check " + d.link_check].filter(Boolean).join(". ");
    $("dev-firmware").textContent = d.firmware || "not seen yet (it prints it at power-on)";
    $("dev-power-on").textContent = d.last_power_on === null ? "not seen yet" : clockText(d.last_power_on);
    $("dev-mode").textContent = d.mode;
    $("dev-debug").textContent = d.debug === null ? "unknown (not toggled yet)" : (d.debug ? "on" : "off");
    const lost = $("port-lost");
    lost.hidden = d.port_open;
    if (!d.port_open)
      lost.textContent = `No device port: ${d.port_error || "not open"}.` +
        (d.reopens ? " The server opens it again as soon as it is back." : "");
    showLiveNote();
    page.dirty = true;
  }

  function mode() { return page.device ? page.device.mode.split(" ")[0] : "normal"; }

  function showLiveNote() {
    const note = $("live-note");
    const m = mode();
    if (m === "diagnostic")
      note.textContent = "Diagnostic mode: every sample the device sends, against both thresholds. The device does not " +
        "detect in this mode, so no alarms are drawn here.";
    else if (m === "test")
      note.textContent = "Test mode: the device walks its outputs and reports no samples or alarms.";
    else if (page.device && page.device.debug)
      note.textContent = "Normal mode with debug text: the measure of the once-a-second status block and the alarms as " +
        "the device announces them.";
    else
      note.textContent = "Normal mode: turn debug text on (Tests) to see the status block and alarms, or choose " +
        "diagnostic mode for every sample.";
  }

  // --- settings
  function editText(s) {
    return s.edit.choices ? s.value : s.value.split(" ")[0];
  }

  // The same rules the tool checks again: the kind, the choices, the range.
  function check(s, text) {
    const e = s.edit;
    const t = text.trim();
    if (e.choices) return e.choices.includes(t) || t === editText(s) ? null : `one of ${e.choices.join(", ")}`;
    const pattern = e.kind === "tenths" ? /^\d+(\.\d)?$/ : /^\d+$/;
    if (!pattern.test(t)) return e.kind === "tenths" ? "a number with at most one decimal" : "a whole number";
    const v = parseFloat(t);
    if (v < e.min || v > e.max)
      return s.accepted.startsWith("any") ? `does not fit its stored ${e.width === 2 ? "two bytes" : "byte"}`
                                          : `outside what the device accepts (${s.accepted})`;
    return null;
  }

  function renderSettings(list) {
    page.settings = list;
    const body = $("settings").tBodies[0];
    body.replaceChildren();
    for (const s of list) {
      const row = body.insertRow();
      row.dataset.name = s.name;
      const name = row.insertCell();
      name.textContent = s.name;
      name.title = s.label;
      if (!s.edit.loaded) name.insertAdjacentHTML("beforeend", ' <span class="unused">(kept, not used)</span>');
      const cell = row.insertCell();
      let input;
      if (s.edit.choices) {
        input = document.createElement("select");
        const options = s.edit.choices.includes(editText(s)) ? s.edit.choices : [editText(s), ...s.edit.choices];
        for (const c of options) input.add(new Option(c, c));
        input.value = editText(s);
      } else {
        input = document.createElement("input");
        input.value = editText(s);
        input.inputMode = "decimal";
      }
      input.name = s.name;
      input.dataset.held = editText(s);
      input.addEventListener("input", showChanges);
      cell.append(input);
      if (s.edit.kind !== "switch" && s.edit.kind !== "axis" && s.unit && s.edit.kind !== "samples")
        cell.append(" " + s.unit);
      if (!s.kept_by_device) cell.insertAdjacentHTML("beforeend", '<span class="why">the device holds a value it does not accept</span>');
      row.insertCell().textContent = s.accepted;
      const addr = row.insertCell();
      addr.className = "addr";
      addr.textContent = s.bytes.length === 1 ? s.address : `${s.address}-${s.address + 1}`;
      const bytes = row.insertCell();
      bytes.className = "bytes";
      bytes.textContent = s.bytes.map((b) => b.toString(16).padStart(2, "0")).join(" ");
    }
    const light = list.find((s) => s.name === "light_threshold");
    const severe = list.find((s) => s.name === "severe_threshold");
    page.thresholds = { light: light ? light.stored / 10 : null, severe: severe ? severe.stored / 10 : null };
    page.dirty = true;
    showChanges();
  }

  // The changes list: what a write would send, or why it cannot.
  function pendingChanges() {
    const changes = {}, problems = [];
    for (const s of page.settings) {
      const input = document.querySelector(`#settings [name="${s.name}"]`);
      const row = input.closest("tr");
      row.querySelector(".why.edit")?.remove();
      const text = input.value.trim();
      const changed = text !== input.dataset.held;
      const why = changed ? check(s, text) : null;
      row.classList.toggle("changed", changed && !why);
      row.classList.toggle("invalid", !!why);
      if (why) {
        input.insertAdjacentHTML("afterend", `<span class="why edit"></span>`);
        row.querySelector(".why.edit").textContent = why;
        problems.push(`${s.name}: ${text} is ${why}`);
      } else if (changed) {
        changes[s.name] = text;
      }
    }
    return { changes, problems };
  }

  function showChanges() {
    const { changes, problems } = pendingChanges();
    const list = $("changes");
    list.replaceChildren();
    for (const p of problems) {
      const li = document.createElement("li");
      li.className = "why";
      li.textContent = `${p}: not sent`;
      list.append(li);
    }
    for (const [name, text] of Object.entries(changes)) {
      const s = page.settings.find((x) => x.name === name);
      const li = document.createElement("li");
      li.textContent = `${name}: ${s.value} → ${text}${s.edit.choices || !s.unit ? "" : " " + s.unit}`;
      list.append(li);
    }
    if (!list.children.length) list.innerHTML = '<li class="muted">none: edit a value above</li>';
    const n = Object.keys(changes).length;
    $("write").disabled = n === 0 || problems.length > 0;
    $("discard").disabled = n === 0 && problems.length === 0;
  }

  async function loadSettings() {
    const answer = await api("GET", "/api/settings");
    if (answer.settings && answer.settings.length) renderSettings(answer.settings);
    if (answer.http !== 200) showResult($("settings-result"), answer);
    if (!page.ready) page.readyAt = performance.now();  // since navigation began: the first load
    page.ready = true;
  }

  async function writeSettings() {
    const { changes, problems } = pendingChanges();
    if (problems.length || !Object.keys(changes).length) return;  // the page never sends what it refused
    const answer = await api("POST", "/api/settings", { changes });
    showResult($("settings-result"), answer);
    if (answer.settings && answer.settings.length) renderSettings(answer.settings);
  }

  // --- backup, restore, defaults
  let restoreText = null;
  async function previewRestore(file) {
    restoreText = await file.text();
    const answer = await api("POST", "/api/restore?dry_run=1", restoreText);
    const box = $("restore-preview");
    if (answer.http !== 200) {
      box.hidden = true;
      showResult($("backup-result"), answer);
      return;
    }
    $("backup-result").hidden = true;
    $("restore-diff").textContent = [...answer.out, ...answer.err].join("\n");
    box.hidden = false;
    $("restore-write").hidden = answer.out.some((l) => l.startsWith("nothing to change"));
  }

  async function writeRestore() {
    $("restore-preview").hidden = true;
    const answer = await api("POST", "/api/restore", restoreText);
    showResult($("backup-result"), answer);
    if (answer.settings && answer.settings.length) renderSettings(answer.settings);
    $("restore-file").value = "";
  }

  async function writeDefaults() {
    $("defaults-confirm").hidden = true;
    const answer = await api("POST", "/api/defaults", {});
    showResult($("backup-result"), answer);
    if (answer.settings && answer.settings.length) renderSettings(answer.settings);
  }

  // --- tests
  async function post(path, body, button) {
    const answer = await busy(button, api("POST", path, body));
    showResult($("tests-result"), answer);
  }

  // --- live view
  function addLog(t, text) {
    if (!text.trim()) return;  // the blank lines that end the device's blocks
    page.logLines.push(`${t.toFixed(2).padStart(8)} s  ${text}`);
    if (page.logLines.length > kLogLines) page.logLines.splice(0, page.logLines.length - kLogLines);
    page.logDirty = true;
  }

  function addAlarm(e) {
    page.alarms.push({ t: e.t, level: e.level, tr: e.tr, pk: e.pk, al: e.al, ended: null });
    renderAlarms();
    page.dirty = true;
  }
  function endAlarm(e) {
    const open = [...page.alarms].reverse().find((a) => a.level === e.level && a.ended === null);
    if (open) open.ended = e.t;
    renderAlarms();
  }
  function renderAlarms() {
    const body = $("alarms").tBodies[0];
    body.replaceChildren();
    for (const a of page.alarms.slice(-8).reverse()) {
      const row = body.insertRow();
      row.className = a.level;
      for (const v of [clockText(a.t), a.level, a.tr.toFixed(2), a.pk.toFixed(2), a.al.toFixed(2),
        a.ended === null ? "latched" : `after ${(a.ended - a.t).toFixed(1)} s`]) row.insertCell().textContent = v;
    }
    $("no-alarms").hidden = page.alarms.length > 0;
  }

  let waitTimer = null;
  function showWait(e) {
    const box = $("waiting");
    clearInterval(waitTimer);
    if (!e.why) { box.hidden = true; return; }
    const end = performance.now() + e.seconds * 1000;
    const tick = () => {
      const left = Math.max(0, (end - performance.now()) / 1000);
      box.textContent = `Waiting for 3 s of silence on the line: ${e.why}. ${left.toFixed(1)} s left.`;
    };
    tick();
    box.hidden = false;
    waitTimer = setInterval(tick, 100);
  }

  let progressTimer = null;
  function showProgress(e) {
    const box = $("progress");
    clearTimeout(progressTimer);
    box.hidden = false;
    $("progress-label").textContent = e.label.trim();
    $("progress-bar").max = e.total || 1;
    $("progress-bar").value = e.done;
    $("progress-count").textContent = `${e.done} of ${e.total} bytes`;
    if (e.done >= e.total) progressTimer = setTimeout(() => { box.hidden = true; }, 1500);
  }

  function onEvent(e) {
    if (typeof e.t === "number") seenServerTime(e.t);
    switch (e.type) {
      case "sample":
        diagnostic.push(e.t, e.m);
        page.samplesSeen++;
        page.lastSampleAt = e.at_ms;
        page.dirty = true;
        break;
      case "status":
        if (typeof e.m === "number") statusMeasure.push(e.t, e.m);
        page.dirty = true;
        break;
      case "alarm": addAlarm(e); break;
      case "alarm_end": endAlarm(e); break;
      case "line": addLog(e.t, e.text); break;
      case "device": showDevice(e.device); break;
      case "wait": showWait(e); break;
      case "progress": showProgress(e); break;
      case "dropped": addLog(serverTime(), `(${e.count} events dropped: this page fell behind)`); break;
    }
    if (page.onEvent) page.onEvent(e);  // for the page's tests and benchmark
  }

  let chart = null;
  function makeChart() {
    const line = (label, color, extra) => ({ label, data: [], borderColor: color, backgroundColor: color,
      pointRadius: 0, borderWidth: 1.5, ...extra });
    chart = new Chart($("chart"), {
      type: "line",
      data: { datasets: [
        line("measure, every diagnostic sample (g)", "#2458c6", {}),
        line("light threshold", "#d98e04", { borderDash: [6, 4] }),
        line("severe threshold", "#c0362c", { borderDash: [6, 4] }),
        line("measure of the status block (g)", "#1c7c3c", { pointRadius: 2 }),
        line("light alarm (pk)", "#d98e04", { showLine: false, pointRadius: 7, pointStyle: "triangle" }),
        line("severe alarm (pk)", "#c0362c", { showLine: false, pointRadius: 7, pointStyle: "triangle" }),
      ] },
      options: {
        animation: false, parsing: false, normalized: true, maintainAspectRatio: false,
        interaction: { mode: "nearest", intersect: false },
        scales: {
          x: { type: "linear", ticks: { includeBounds: false }, title: { display: true, text: "time on this server (s)" } },
          y: { beginAtZero: true, suggestedMax: 6, title: { display: true, text: "g" } },
        },
        plugins: { legend: { labels: { boxWidth: 14 } } },
      },
    });
    page.chart = chart;
  }

  function redraw() {
    if (page.logDirty) {
      const log = $("log");
      const atEnd = log.scrollTop + log.clientHeight >= log.scrollHeight - 4;
      log.textContent = page.logLines.join("\n");
      if (atEnd) log.scrollTop = log.scrollHeight;
      page.logDirty = false;
    }
    if (!chart || !page.dirty) return;
    page.dirty = false;
    const b = page.paused ?? serverTime();
    const a = b - page.spanS;
    const ds = chart.data.datasets;
    ds[0].data = diagnostic.points(a, b, kBuckets);
    const level = (g) => (g === null ? [] : [{ x: a, y: g }, { x: b, y: g }]);
    ds[1].data = level(page.thresholds ? page.thresholds.light : null);
    ds[2].data = level(page.thresholds ? page.thresholds.severe : null);
    ds[3].data = statusMeasure.points(a, b, kBuckets);
    // The device does not detect in diagnostic mode: no alarm is drawn there.
    const shown = mode() === "diagnostic" ? [] : page.alarms.filter((x) => x.t >= a && x.t <= b);
    ds[4].data = shown.filter((x) => x.level === "light").map((x) => ({ x: x.t, y: x.pk }));
    ds[5].data = shown.filter((x) => x.level === "severe").map((x) => ({ x: x.t, y: x.pk }));
    chart.options.scales.x.min = a;
    chart.options.scales.x.max = b;
    chart.update("none");
    $("live-count").textContent = `${page.samplesSeen} samples received`;
  }

  // The highest measure drawn for the diagnostic stream (for the tests).
  page.chartPeak = () => Math.max(0, ...chart.data.datasets[0].data.map((p) => p.y));

  function shownSpan() {
    const b = page.paused ?? serverTime();
    return [b - page.spanS, b];
  }

  function saveCsv() {
    const [a, b] = shownSpan();
    const link = document.createElement("a");
    link.href = `/api/record.csv?from=${a.toFixed(3)}&to=${b.toFixed(3)}`;
    link.download = "korvalt-record.csv";
    document.body.append(link);
    link.click();
    link.remove();
  }

  function wire() {
    $("write").addEventListener("click", (ev) => busy(ev.target, writeSettings()));
    $("discard").addEventListener("click", () => renderSettings(page.settings));
    $("reload").addEventListener("click", (ev) => busy(ev.target, loadSettings()));
    $("restore-file").addEventListener("change", (ev) => { if (ev.target.files[0]) previewRestore(ev.target.files[0]); });
    $("restore-write").addEventListener("click", writeRestore);
    $("restore-cancel").addEventListener("click", () => { $("restore-preview").hidden = true; $("restore-file").value = ""; });
    $("defaults").addEventListener("click", () => { $("defaults-confirm").hidden = false; });
    $("defaults-write").addEventListener("click", writeDefaults);
    $("defaults-cancel").addEventListener("click", () => { $("defaults-confirm").hidden = true; });
    for (const button of document.querySelectorAll("[data-post]")) {
      button.addEventListener("click", () => {
        const v = button.dataset.value;
        post(button.dataset.post, { [button.dataset.key]: v === "true" ? true : v === "false" ? false : v }, button);
      });
    }
    $("outputs-send").addEventListener("click", (ev) => post("/api/outputs", { n: Number($("outputs-n").value) }, ev.target));
    $("led-send").addEventListener("click", (ev) => post("/api/led", { n: Number($("led-n").value) }, ev.target));
    $("span").addEventListener("change", (ev) => { page.spanS = Number(ev.target.value); page.dirty = true; });
    $("pause").addEventListener("click", (ev) => {
      page.paused = page.paused === null ? serverTime() : null;
      ev.target.textContent = page.paused === null ? "Pause" : "Resume";
      page.dirty = true;
    });
    $("save-csv").addEventListener("click", saveCsv);
  }

  async function start() {
    wire();
    makeChart();
    const device = await api("GET", "/api/device");
    if (device.http === 200) showDevice(device);
    const events = new EventSource("/api/events");
    events.onmessage = (m) => onEvent(JSON.parse(m.data));
    events.onerror = () => addLog(serverTime(), "(the live stream from the server broke off; reconnecting)");
    await loadSettings();
    // The chart moves with time even while nothing arrives.
    setInterval(() => { if (page.paused === null) page.dirty = true; redraw(); }, 250);
  }

  page.handle = onEvent;  // the benchmark feeds a long history through it
  page.redraw = () => { page.dirty = true; redraw(); };
  window.korvalt = page;
  start();
})();
