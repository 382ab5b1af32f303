"""What the README's example comments state, checked on the example's run.

Every comment on a line of an `<!-- example: commands -->` block is a key
of STATED: a check of the result it states, or None where it only names
what the command is. A comment that is not here fails the examples' test,
so a result written later gets its check.
"""

from __future__ import annotations

import dataclasses
import os
import pathlib
import re
from typing import Callable

EVENT = re.compile(r"^\[\s*(\d+\.\d+)\] (.*)$")
MILLIS_WRAP_MS = 2 ** 32


@dataclasses.dataclass(frozen=True)
class Run:
    out: str
    err: str
    folder: pathlib.Path
    interrupted: bool  # still running after a few seconds: given the Ctrl-C


@dataclasses.dataclass(frozen=True)
class Stated:
    after: Callable[[str, Run], str | None]  # (the command, its run): None, or what is wrong
    # Looked at while the command still runs, before its Ctrl-C.
    running: Callable[[pathlib.Path], str | None] | None = None


def events(text: str) -> list[tuple[float, str]]:
    return [(float(m.group(1)), m.group(2)) for m in map(EVENT.match, text.splitlines()) if m]


def summary_seconds(run: Run) -> float | None:
    for _, text in events(run.out):
        if m := re.match(r"summary: virtual time (\d+\.\d+) s", text):
            return float(m.group(1))
    return None


def demonstration(_: str, run: Run) -> str | None:
    # The README's "about 15 virtual seconds" of scripts/demo, the same run.
    seconds = summary_seconds(run)
    if seconds is None or abs(seconds - 15) > 0.5:
        return f"the demonstration ran {seconds} virtual seconds, not about 15"
    return None


def only_alarms_and_responses(_: str, run: Run) -> str | None:
    kinds = {text.split(":")[0] for _, text in events(run.out)}
    if kinds != {"alarm", "frame", "summary"}:
        return f"the timeline shows {sorted(kinds)}, not alarms, responses and the summary"
    return None


def millis_wrap(command: str, run: Run) -> str | None:
    start = int(re.search(r"--start-ms (\d+)", command).group(1))
    until = float(re.search(r"--until (\d+)", command).group(1))
    days = start / 86_400_000
    if not start < MILLIS_WRAP_MS < start + until * 1000 or round(days, 1) != 49.7:
        return f"millis() from {start} ({days:.2f} days) for {until} s does not wrap after 49.7 days"
    # The alarms latched across the wrap end as they should.
    for _, text in events(run.out):
        if m := re.match(r"summary: alarms light latched (\d+) ended (\d+), severe latched (\d+) ended (\d+)", text):
            if m.group(1) != m.group(2) or m.group(3) != m.group(4) or m.group(1) == "0":
                return f"after the wrap: {text}"
            return None
    return "no alarm summary"


def one_microsecond_steps(command: str, run: Run) -> str | None:
    vcd = run.folder / command.split(" -o ")[1].split()[0].rstrip(";")
    if not vcd.exists():
        return f"no {vcd.name} written"
    if not re.search(r"\$timescale\s+1\s*us\s+\$end", vcd.read_text()):
        return f"{vcd.name} is not in steps of 1 us"
    return None


def watchdog_resets(_: str, run: Run) -> str | None:
    timeline = events(run.out)
    resets = [t for t, text in timeline if text == "reset: watchdog"]
    if [round(t, 2) for t in resets] != [3.11, 5.12, 7.12]:
        return f"watchdog resets at {resets}, not at 3.11, 5.12 and 7.12 s"
    for at in resets:
        banner = next((text for t, text in timeline if t > at and text.startswith("serial: ")), "")
        if banner != "serial: " + "*" * 60:
            return f"after the reset at {at} s: {banner!r}, not the banner"
    return None


def no_reset_and_answered(_: str, run: Run) -> str | None:
    timeline = events(run.out)
    resets = [text for _, text in timeline if text.startswith("reset: ") and text != "reset: power-on"]
    if resets:
        return f"{resets[0]}, where no reset was stated"
    if not any(t > 3.0 and text.startswith("frame: read") and "result done" in text for t, text in timeline):
        return "the read at 3 s got no answer"
    return None


def waits_on_a_pty(_: str, run: Run) -> str | None:
    if not re.search(r"^serial: /dev/pts/\d+$", run.err, re.M):
        return "no \"serial: /dev/pts/N\" on standard error"
    if not run.interrupted:
        return "it did not wait for the Ctrl-C"
    return None


def link_while_running(folder: pathlib.Path) -> str | None:
    link = folder / "sensor"
    if not link.is_symlink() or not re.fullmatch(r"/dev/pts/\d+", os.readlink(link)):
        return "./sensor does not lead to the pseudo-terminal while it runs"
    return None


def link_then_gone(command: str, run: Run) -> str | None:
    if problem := waits_on_a_pty(command, run):
        return problem
    if (run.folder / "sensor").is_symlink():
        return "./sensor is left behind after the run"
    return None


def stall_then_reset(_: str, run: Run) -> str | None:
    timeline = events(run.out)
    stall = next((t for t, text in timeline if text == "flash: stalls: the controller is held busy"), None)
    if stall is None or round(stall, 6) != 1.112185:
        return f"the first stall at {stall}, not at 1.112185 s"
    reset = next((t for t, text in timeline if t > stall and text.startswith("reset: ")), None)
    if reset is None or round(reset - stall, 1) != 2.0:
        return f"the reset after the stall at {reset}, not 2 s later"
    return None


STATED: dict[str, Stated | None] = {
    "built-in demonstration": Stated(demonstration),
    "the same, only alarms and responses": Stated(only_alarms_and_responses),
    "the millis() wrap after 49.7 days": Stated(millis_wrap),
    "1 us steps": Stated(one_microsecond_steps),
    "reset: watchdog at 3.11, 5.12 and 7.12 s, the banner after each": Stated(watchdog_resets),
    "no reset; the read at 3 s is answered": Stated(no_reset_and_answered),
    "the stall at 1.112185 s, the reset 2 s later": Stated(stall_then_reset),
    'prints "serial: /dev/pts/N", then waits; Ctrl-C ends it': Stated(waits_on_a_pty),
    "the same, and ./sensor leads to it while it runs": Stated(link_then_gone, running=link_while_running),
}


def comment_of(line: str) -> str | None:
    """The comment of a command line: after a `  #` outside quotes."""
    quoted = None
    for i, ch in enumerate(line):
        if ch in "'\"" and quoted in (None, ch):
            quoted = None if quoted == ch else ch
        elif ch == "#" and quoted is None and i > 0 and line[i - 1] == " ":
            return line[i + 1:].strip()
    return None
