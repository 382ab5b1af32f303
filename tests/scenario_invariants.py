"""What must hold in every run of korvalt-sim, checked on a scenario and
the timeline it gave (with the flash kind shown):

- answered-once: every valid request on a quiet link is answered exactly
  once, and no request is answered twice. Quiet: no "@DBG", raw bytes or
  unanswered request since the last 3 s of silence (and the pass after) (a reset empties the device's
  buffer as 3 s of silence do), nothing else sent before its answer, not within the start-up after a reset, no
  stall (a held flash controller), no streaming mode (diagnostic, the quick
  test, the accelerometer test stream), no power cut before its answer and
  time enough before the end of the run.
- in-range: every read of the settings block gives settings the device
  accepts (the flash locked for good excepted: a repair it cannot store
  stays in the store's RAM image as the flash holds it).
- never-lost: every read gives, for each setting and each store byte, a
  value the requests answered so far allow: the last answered write's
  (with the device's repair of a setting out of range), or one of a write
  that got no answer, or a refused one.
- never-mixed: a write cut short by a power cut is found whole or not at
  all: its bytes never read back part new, part not.
- stall-reset: a stall on the held flash controller ends in a reset within
  STALL_BOUND seconds (the watchdog's 2 s from its last kick, which came
  before the stall).

check(scenario_text, timeline_text) returns (violations, counts).
"""

import re

STALL_BOUND = 2.01
# The device drops what it holds after 3 s without a byte, on its next pass:
# some 600 ms at most, up to 1.8 s while a held bus makes every transfer of
# the accelerometer's restart end at the SCL-low time-out.
QUIET_SECONDS = 4.0
HELD_BUS_QUIET_SECONDS = 5.0
START_UP = 0.25       # after a reset: the UART opens, the first-start save
ANSWER_SECONDS = 3.0  # a request is answered within this, or its bytes are dropped
END_MARGIN = 2.5      # a request this close to the end may still be waiting
BYTE_SECONDS = 10 / 38400

# The settings block as fields (addresses), with what the device accepts and
# the bytes it repairs a value to.
FIELDS = [
    ((0,), lambda v: v <= 2, (1,)),
    ((1,), lambda v: v <= 3, (3,)),
    ((2,), lambda v: v <= 1, (1,)),
    ((3,), lambda v: 1 <= v <= 159, (30,)),
    ((4, 5), lambda v: v <= 9999, (0, 100)),
    ((6,), lambda v: 1 <= v <= 99, (10,)),
    ((7,), lambda v: v <= 1, (0,)),
    ((8,), lambda v: v <= 1, (1,)),
    ((9,), lambda v: 21 <= v <= 159, (50,)),
    ((10, 11), lambda v: v <= 9999, (0, 100)),
    ((12,), lambda v: 1 <= v <= 99, (10,)),
    ((13,), lambda v: v <= 1, (0,)),
]
FIRST_START = [1, 3, 1, 30, 0, 100, 10, 0, 1, 50, 0, 100, 10, 0]
TILT = range(14, 21)  # rewritten from the device's RAM by every repair: not followed here

LINE = re.compile(r"^\[\s*([0-9.]+)\] (\w[\w -]*?): ?(.*)$")


def field_value(values):
    v = 0
    for b in values:
        v = v << 8 | b
    return v


class Request:
    def __init__(self, t, key, text, write=None):
        self.t, self.key, self.text, self.write = t, key, text, write
        self.answers = []
        self.end = t + BYTE_SECONDS * (13 + (len(write[1]) if write else (1 if key[0] == 3 else 0)))


def parse_scenario(text):
    events = []
    for raw in text.splitlines():
        line = raw.split("#", 1)[0].split()
        if line:
            events.append((float(line[0]), line[1:]))
    return events


def mode_key(words):
    sub = {"select": 0, "quick-test": 1, "outputs": 2, "led": 3, "stream": 4}[words[0]]
    named = {(0, "normal"): 0, (0, "test"): 1, (0, "diagnostic"): 100, (1, "start"): 1, (1, "stop"): 0,
             (4, "on"): 1, (4, "off"): 0}
    arg = named.get((sub, words[1]))
    return sub, int(words[1], 0) if arg is None else arg


def check(scenario_text, timeline_text):
    violations = []
    events = parse_scenario(scenario_text)
    frames, resets, stalls, failed_checks = [], [], [], []
    end = 0.0
    for raw in timeline_text.splitlines():
        m = LINE.match(raw)
        if not m:
            continue
        t, kind, rest = float(m.group(1)), m.group(2), m.group(3)
        end = max(end, t)
        if kind == "frame":
            f = re.match(r"(read|write|mode) sub (\d+) position (\d+) result (done|refused)(?: data (.*))?$", rest)
            if f:
                cmd = {"read": 0, "write": 1, "mode": 3}[f.group(1)]
                data = [int(x, 16) for x in f.group(5).split()] if f.group(5) else []
                frames.append((t, (cmd, int(f.group(2)), int(f.group(3))), f.group(4) == "done", data))
            else:
                violations.append(("answered-once", t, f"a response to no request: {rest}"))
        elif kind == "reset":
            resets.append((t, rest))
        elif kind == "serial" and (rest.startswith("fallo check:") or rest.strip() in ("- Debug ON -", "- Debug OFF -")):
            failed_checks.append(t)
        elif kind == "flash" and rest.startswith("stalls"):
            stalls.append(t)

    # The requests, and the conditions around each.
    requests, noise, held_busy, held_bus, locked_at = [], [], [], [], None
    for t, words in events:
        what = words[0]
        if what == "read":
            requests.append(Request(t, (0, 0, int(words[1], 0)), " ".join(words)))
        elif what == "write":
            data = [int(x, 0) for x in words[2:]]
            requests.append(Request(t, (1, 0, int(words[1], 0)), " ".join(words), (int(words[1], 0), data)))
        elif what == "mode":
            sub, arg = mode_key(words[1:])
            r = Request(t, (3, sub, 0), " ".join(words))
            r.mode = (sub, arg)
            requests.append(r)
        elif what in ("debug", "send"):
            noise.append(t)
        elif what == "fault" and words[1] == "flash-busy":
            held_busy.append(t)
        elif what == "fault" and words[1] == "bus-hang":
            held_bus.append(t)
        elif what == "fault" and words[1] == "flash-locked" and locked_at is None:
            locked_at = t
    end = max([end] + [t for t, words in events if words[0] == "end"])
    power_ons = [t for t, cause in resets if cause == "power-on"]
    reset_times = [t for t, _ in resets]

    # Each response to the earliest request of its kind sent before it,
    # within ANSWER_SECONDS, not yet answered and not lost to a reset (the
    # device answers in order); when all are answered, a second answer to
    # the latest. A response that answers no request may answer bytes the
    # link did not send as one: the device checks whatever it holds, so a
    # broken frame with the bytes that follow it can pass.
    for t, key, done, data in frames:
        sent = [r for r in requests if r.key == key and r.end <= t < r.t + ANSWER_SECONDS]
        if not sent:
            if not any(t - ANSWER_SECONDS - QUIET_SECONDS < n < t for n in noise):
                violations.append(("answered-once", t, f"a response to no request: {key}"))
            continue
        # A failed check, or a debug toggle, after a request was sent means
        # the device held it behind other bytes ("@DBG" toggles on every pass
        # that receives more): it can no longer be answered as itself.
        open_ = [r for r in sent if not r.answers and not any(r.t < x < t for x in reset_times + failed_checks)]
        (open_[0] if open_ else sent[-1]).answers.append((t, done, data))

    for r in requests:
        if len(r.answers) > 1:
            violations.append(("answered-once", r.t, f"'{r.text}' answered {len(r.answers)} times"))

    def in_force(faults, t):  # a fault that only a power cut ends
        return any(h <= t and not any(h < p <= t for p in power_ons) for h in faults)

    # Quiet requests, in order, with the link's state: dirty from any noise
    # or unanswered request until 3 s of silence or a reset.
    checked = 0
    pc_times = sorted([r.t for r in requests] + noise)
    for i, r in enumerate(requests):
        last_reset = max([x for x in reset_times if x <= r.t], default=0.0)
        silence = HELD_BUS_QUIET_SECONDS if in_force(held_bus, r.t) else QUIET_SECONDS
        since = max(last_reset, _last_silence_end(pc_times, r.t, silence))
        dirty = any(since <= n < r.t for n in noise) or any(
            since <= p.t < r.t and not any(a[0] < r.t for a in p.answers) for p in requests[:i])
        # Streaming modes from what was sent since the last reset: on as
        # soon as asked for, off only once the request to stop is answered.
        streaming = set()
        for p in requests[:i]:
            if p.t < last_reset or not hasattr(p, "mode"):
                continue
            sub, arg = p.mode
            stopped = bool(p.answers) and p.answers[0][0] < r.t
            if sub == 0:
                if arg == 100:
                    streaming.add("diagnostic")
                elif arg == 1:
                    streaming.add("quick")
                elif stopped:
                    streaming -= {"diagnostic", "quick"}
            elif sub == 1:
                if arg == 1:
                    streaming.add("quick")
                elif stopped:
                    streaming.discard("quick")
            elif sub in (2, 3) and stopped:
                streaming.discard("quick")
            elif sub == 4:
                if arg == 1:
                    streaming.add("stream")
                elif stopped:
                    streaming -= {"quick", "stream"}
        answered_at = r.answers[0][0] if r.answers else None
        cut_before_answer = any(r.t - 0.05 <= x and (answered_at is None or x < answered_at) for x in reset_times)
        near_start = any(x - 0.05 <= r.t <= x + START_UP for x in reset_times)
        # Alone on the line until answered: bytes that follow before its
        # answer join it in the device's buffer (a pass still busy with the
        # last one's repair, a bus that holds the pass up) and both fail.
        later = [x for x in pc_times if x > r.t]
        if not r.answers and later and later[0] < r.t + ANSWER_SECONDS:
            dirty = True
        quiet = not (dirty or streaming or in_force(held_busy, r.t) or cut_before_answer or near_start or r.t > end - END_MARGIN)
        if quiet:
            checked += 1
            if not r.answers:
                violations.append(("answered-once", r.t, f"'{r.text}' on a quiet link got no answer"))

    violations += _store_checks(requests, frames, power_ons, locked_at)

    for s in stalls:
        after = [x for x in reset_times if x > s]
        if not after or after[0] - s > STALL_BOUND:
            if after or end - s > STALL_BOUND:
                violations.append(("stall-reset", s, f"a stall with no reset within {STALL_BOUND} s"))

    counts = {"virtual_seconds": end, "requests": len(requests), "quiet_requests": checked,
              "power_cuts": max(0, len(power_ons) - 1), "watchdog_resets": sum(1 for _, c in resets if c == "watchdog"),
              "stalls": len(stalls)}
    return violations, counts


def _store_checks(requests, frames, power_ons, locked_at):
    """in-range, never-lost and never-mixed, from the writes and reads in
    the order of their answers."""
    violations = []
    # Candidates per field (a tuple of addresses) or store byte: the values
    # the answers so far allow. None: not known yet (the first read sets it).
    cands = {f[0]: {tuple(FIRST_START[a] for a in f[0])} for f in FIELDS}
    for a in range(21, 1024):
        cands[(a,)] = None
    repair = {f[0]: (f[1], f[2]) for f in FIELDS}
    unit_of = {a: f[0] for f in FIELDS for a in f[0]}
    for a in range(21, 1024):
        unit_of[a] = (a,)
    cut_writes = []  # writes a power cut may have cut short: (sent, address, data, old candidates)

    def apply(address, data, definite):
        touched = {}
        for i, b in enumerate(data):
            a = address + i
            if a in unit_of:
                touched.setdefault(unit_of[a], {})[a] = b
        for unit, new in touched.items():
            old = cands[unit]
            bases = old if old is not None else {None}
            values = set()
            for base in bases:
                v = tuple(new.get(a, base[k] if base else None) for k, a in enumerate(unit))
                if None in v:
                    values = None
                    break
                if unit in repair and not repair[unit][0](field_value(v)):
                    v = repair[unit][1]
                values.add(v)
            if values is None:
                cands[unit] = None
            elif definite or old is None:
                cands[unit] = values if definite else None
            else:
                cands[unit] = old | values

    timeline = []
    for r in requests:
        if r.write:
            timeline.append((r.t, "sent", r))
        for t, done, data in r.answers[:1]:
            timeline.append((t, "answer", r))
    for t in power_ons:
        timeline.append((t, "power-on", None))
    timeline.sort(key=lambda e: (e[0], {"power-on": 0, "sent": 1, "answer": 2}[e[1]]))

    for t, what, r in timeline:
        if what == "sent":
            # Until its answer, as good as done or not done.
            address, data = r.write
            r.before = {a: (set(cands[unit_of[a]]) if cands[unit_of[a]] is not None else None)
                        for a in range(address, address + len(data)) if a in unit_of}
            apply(address, data, definite=False)
            for w in cut_writes:
                if _overlaps(w, r):
                    w.superseded = True
            if not r.answers:
                cut_writes.append(r)
            continue
        if what == "power-on":
            continue
        at, done, data = r.answers[0]
        if r.write:
            if done:
                apply(*r.write, definite=True)
            continue
        if r.key[0] != 0 or not done:
            continue
        address = r.key[2]
        values = {address + i: b for i, b in enumerate(data)}
        # never-mixed: a write cut short, read back part new and part not.
        for w in cut_writes:
            if getattr(w, "superseded", False) or w.t > r.t:
                continue
            wa, wd = w.write
            state = set()
            for i, b in enumerate(wd):
                a = wa + i
                if a not in values or a in TILT or a < 21 and not _plain_setting_write(w):
                    continue
                old = w.before.get(a)
                if old is None:
                    continue  # not known what it held before
                if b in {v[unit_of[a].index(a)] for v in old}:
                    continue  # the write changes nothing here
                state.add(values[a] == b)
            if len(state) > 1:
                violations.append(("never-mixed", at, f"'{w.text}' (cut short) reads back part written, part not"))
                w.superseded = True
        # in-range and never-lost.
        for unit in {unit_of[a] for a in values if a in unit_of}:
            if not all(a in values for a in unit):
                continue
            got = tuple(values[a] for a in unit)
            if unit in repair and not repair[unit][0](field_value(got)):
                if locked_at is None or at < locked_at:
                    violations.append(("in-range", at, f"address {unit[0]} reads back {field_value(got)}, "
                                                       "which the device does not accept"))
                continue
            allowed = cands[unit]
            if allowed is None:
                cands[unit] = {got}
            elif got not in allowed:
                violations.append(("never-lost", at, f"address {unit[0]} reads back {list(got)}, not one of "
                                                     f"{sorted(list(v) for v in allowed)} that the answers allow"))
                cands[unit] = {got}
    return violations


def _last_silence_end(times, t, silence):
    """The first of the bytes sent before t that followed a silence of
    QUIET_SECONDS (what came before it the device has dropped); t itself when the
    silence lasts until t."""
    before = [x for x in times if x < t]
    if not before or t - before[-1] > silence:
        return t
    for k in range(len(before) - 1, 0, -1):
        if before[k] - before[k - 1] > silence:
            return before[k]
    return 0.0


def _overlaps(a, b):
    (aa, ad), (ba, bd) = a.write, b.write
    return aa < ba + len(bd) and ba < aa + len(ad)


def _plain_setting_write(w):
    """A write into the settings whose values the device keeps as sent."""
    address, data = w.write
    for unit, ok, _ in FIELDS:
        if all(address <= a < address + len(data) for a in unit):
            if not ok(field_value(data[a - address] for a in unit)):
                return False
        elif any(address <= a < address + len(data) for a in unit):
            return False
    return True
