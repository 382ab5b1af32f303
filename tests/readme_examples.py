#!/usr/bin/python3
"""Runs every example the README shows, so that none can drift.

Each fenced code block of the README, outside its generated sections
(`<!-- NAME:begin -->` to `<!-- NAME:end -->`), carries a marker on the
line before it, and so does a table of commands:

  <!-- example: file NAME -->        the block is the file NAME, written to
                                      the folder the commands run in; a NAME
                                      the repository holds (examples/...)
                                      must be that file as it is
  <!-- example: commands -->         each line is a shell command, run in that
                                      folder with the build's programs first on
                                      PATH; it must exit 0. One still running
                                      after a few seconds (a pseudo-terminal
                                      session) gets the Ctrl-C the README tells
                                      its users to type, and must then exit 0.
                                      A comment on a command is looked up in
                                      tests/readme_results.py: the result it
                                      states is checked on the run, and a
                                      comment that is not there fails.
  <!-- example: run by scripts/test -->
                                      each command (of a block, or the code in
                                      the last column of a table) must start a
                                      line of scripts/test, which CI runs, or
                                      the command of a figure registered in
                                      bench/readme_figures.py (scripts/test
                                      runs each to check the README's figures)
  <!-- example: needs the board -->   each command programs the device and
                                      cannot run without it: it must call one
                                      of the programmers the README names
                                      (openocd, bossac) on an image the target
                                      preset builds (build-target/korvalt*)

A block without a marker fails the test, so an example added later is run
too. The folder the commands run in also holds a copy of the repository's
examples/, the files that examples name and that the README does not show.

  readme_examples.py README BIN_FOLDER
"""

from __future__ import annotations

import dataclasses
import os
import pathlib
import re
import shutil
import signal
import subprocess
import sys
import tempfile

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "bench"))

import readme_figures  # noqa: E402
import readme_results  # noqa: E402

MARKER = re.compile(r"^<!-- example: (.*?) -->$")
SECTION_BEGIN = re.compile(r"^\s*<!-- ([\w-]+):begin -->$")
SECTION_END = re.compile(r"^\s*<!-- ([\w-]+):end -->$")
FENCE = "```"
RUNNING_SECONDS = 3.0  # before the Ctrl-C
EXIT_SECONDS = 10.0    # to end after it, or to end at all


@dataclasses.dataclass
class Example:
    kind: str
    line: int            # of the marker, 1-based
    lines: list[str]     # the block's lines, or the table's commands


def examples(readme: pathlib.Path) -> tuple[list[Example], list[str]]:
    """The README's marked examples, and the errors of unmarked blocks."""
    text = readme.read_text().splitlines()
    found, errors = [], []
    section = None
    marker: tuple[str, int] | None = None
    i = 0
    while i < len(text):
        line = text[i]
        if m := SECTION_BEGIN.match(line):
            section = m.group(1)
        elif (m := SECTION_END.match(line)) and m.group(1) == section:
            section = None
        elif m := MARKER.match(line):
            marker = (m.group(1), i + 1)
        elif line.startswith(FENCE):
            end = next((j for j in range(i + 1, len(text)) if text[j].startswith(FENCE)), None)
            if end is None:
                errors.append(f"{readme}:{i + 1}: a code block that never closes")
                break
            if section is None:
                if marker is None:
                    errors.append(f"{readme}:{i + 1}: a code block with no example marker "
                                  "(see tests/readme_examples.py)")
                else:
                    found.append(Example(marker[0], marker[1], text[i + 1:end]))
            marker = None
            i = end
        elif line.startswith("|") and marker is not None:
            rows = []
            while i < len(text) and text[i].startswith("|"):
                rows.append(text[i])
                i += 1
            commands = []
            for row in rows[2:]:  # past the header and its rule
                last = [c.strip() for c in row.strip("|").split("|")][-1]
                for code in re.findall(r"`([^`]+)`", last):
                    commands += [c.strip() for c in code.split("&&")]
            found.append(Example(marker[0], marker[1], commands))
            marker = None
            continue
        elif line.strip() and marker is not None:
            errors.append(f"{readme}:{marker[1]}: an example marker with no code block or table after it")
            marker = None
        i += 1
    return found, errors


def commands_of(example: Example) -> list[str]:
    return [c for c in (line.strip() for line in example.lines) if c and not c.startswith("#")]


def run_command(command: str, folder: pathlib.Path, bin_folder: pathlib.Path,
                stated: readme_results.Stated | None = None) -> str | None:
    """None when the command ran as the README says (with the result its
    comment states), else what went wrong."""
    env = dict(os.environ, PATH=f"{bin_folder}{os.pathsep}{os.environ['PATH']}")
    process = subprocess.Popen(["bash", "-c", command], cwd=folder, env=env, start_new_session=True,
                               stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    interrupted, running_problem = False, None
    try:
        out, err = process.communicate(timeout=RUNNING_SECONDS)
    except subprocess.TimeoutExpired:
        interrupted = True
        running_problem = stated.running(folder) if stated and stated.running else None
        os.killpg(process.pid, signal.SIGINT)
        try:
            out, err = process.communicate(timeout=EXIT_SECONDS)
        except subprocess.TimeoutExpired:
            os.killpg(process.pid, signal.SIGKILL)
            process.communicate()
            return f"still running {EXIT_SECONDS:.0f} s after Ctrl-C"
    if process.returncode != 0:
        after = " after Ctrl-C" if interrupted else ""
        return f"exit status {process.returncode}{after}: {err.decode(errors='replace').strip()[-2000:]}"
    if stated is None:
        return None
    if interrupted and running_problem:
        return running_problem
    return stated.after(command, readme_results.Run(out.decode(errors="replace"), err.decode(errors="replace"),
                                                     folder, interrupted))


def check(readme: pathlib.Path, bin_folder: pathlib.Path) -> list[str]:
    found, errors = examples(readme)
    script = (readme.parent / "scripts" / "test").read_text().splitlines()
    ci_lines = [line.strip() for line in script] + [readme_figures.command_line(f) for f in readme_figures.FIGURES]
    with tempfile.TemporaryDirectory() as tmp:
        folder = pathlib.Path(tmp)
        if (readme.parent / "examples").is_dir():
            shutil.copytree(readme.parent / "examples", folder / "examples")
        for e in found:
            if e.kind.startswith("file "):
                name = e.kind.removeprefix("file ").strip()
                text = "\n".join(e.lines) + "\n"
                shipped = readme.parent / name
                if shipped.is_file() and shipped.read_text() != text:
                    errors.append(f"{readme}:{e.line}: the block differs from the repository's {name}")
                (folder / name).write_text(text)
        for e in found:
            if e.kind.startswith("file "):
                continue
            if e.kind == "commands":
                for command in commands_of(e):
                    print(f"README.md:{e.line}: {command}", flush=True)
                    comment = readme_results.comment_of(command)
                    if comment is not None and comment not in readme_results.STATED:
                        errors.append(f"{readme}:{e.line}: `{command}`: its comment is not in tests/readme_results.py "
                                      "(a check of the result it states, or None)")
                        continue
                    stated = readme_results.STATED.get(comment) if comment is not None else None
                    if problem := run_command(command, folder, bin_folder, stated):
                        errors.append(f"{readme}:{e.line}: `{command}`: {problem}")
            elif e.kind == "needs the board":
                for command in commands_of(e):
                    programmer = command.split()[0]
                    if programmer not in ("openocd", "bossac") or "build-target/korvalt" not in command:
                        errors.append(f"{readme}:{e.line}: `{command}` is no programmer call on a built image")
            elif e.kind == "run by scripts/test":
                for command in commands_of(e):
                    name = command.split("#")[0].strip()
                    if name.split()[0] != "scripts/test" and not any(line.startswith(name) for line in ci_lines):
                        errors.append(f"{readme}:{e.line}: `{name}` is not run by scripts/test")
            else:
                errors.append(f"{readme}:{e.line}: unknown example marker '{e.kind}'")
    if not any(e.kind == "commands" for e in found):
        errors.append(f"{readme}: no example commands found")
    return errors


def main() -> int:
    if len(sys.argv) != 3:
        print(__doc__.strip().splitlines()[-1].strip(), file=sys.stderr)
        return 2
    errors = check(pathlib.Path(sys.argv[1]).resolve(), pathlib.Path(sys.argv[2]).resolve())
    for e in errors:
        print(f"FAIL: {e}", file=sys.stderr)
    return 1 if errors else 0


if __name__ == "__main__":
    sys.exit(main())
