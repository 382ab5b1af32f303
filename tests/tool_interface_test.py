#!/usr/bin/python3
"""The two tools as installed and as their --help describes them.

  tool_interface_test.py README BUILD_DIR

- `cmake --install` of the `tools` component puts both programs, their
  manual pages and their bash completion in place, and each installed piece
  works: the programs run, man renders the pages, bash completes with the
  scripts.
- The completion offers exactly what --help shows, command by command.
- The README's table of exit statuses of each tool is the one its --help
  prints.
- --version gives the project's version.
"""

from __future__ import annotations

import pathlib
import re
import subprocess
import sys
import tempfile
import unittest

TOOLS = ("korvalt-sim", "korvalt-ctl")
README: pathlib.Path
BUILD: pathlib.Path


def run(*args: str | pathlib.Path, **kw) -> str:
    return subprocess.run([str(a) for a in args], check=True, capture_output=True, text=True, timeout=60, **kw).stdout


def program(tool: str) -> pathlib.Path:
    return BUILD / "bin" / tool


def sections(help_text: str) -> dict[str, list[str]]:
    """--help's lines by heading (Options:, Positionals:, Subcommands:)."""
    out: dict[str, list[str]] = {}
    current = None
    for line in help_text.splitlines():
        if re.fullmatch(r"[A-Z][a-z]+:", line):
            current = line[:-1]
            out[current] = []
        elif current and line.startswith("  ") and not line.startswith("   "):
            out[current].append(line.strip())
        elif not line.strip():
            current = None
    return out


def help_words(tool: str, command: str | None) -> set[str]:
    """The option names, fixed choices and subcommands one --help shows."""
    args = [command, "--help"] if command else ["--help"]
    parts = sections(run(program(tool), *args))
    words: set[str] = set()
    for line in parts.get("Options", []):
        words.update(re.findall(r"(?:^|,)(--?[\w-]+)", line.split(" ")[0]))
    for line in parts.get("Positionals", []):
        if m := re.search(r"\{([^}]*)\}", line.split("  ")[0]):
            words.update(m.group(1).split(","))
    for line in parts.get("Subcommands", []):
        words.add(line.split()[0])
    return words


def completion_words(script: str) -> dict[str, set[str]]:
    """The words the script offers, by command ("" before any)."""
    out = {}
    for m in re.finditer(r'^    ("?[\w-]*"?)\) words="([^"]*)" ;;$', script, re.M):
        out[m.group(1).strip('"')] = set(m.group(2).split())
    return out


def completions(script: pathlib.Path, tool: str, line: str) -> list[str]:
    """What bash offers for `line` (the word being typed last)."""
    words = line.split(" ")
    probe = (f"source {script}\nCOMP_WORDS=({' '.join(repr(w) for w in words)})\n"
             f"COMP_CWORD={len(words) - 1}\n_{tool.replace('-', '_')}\nprintf '%s\\n' \"${{COMPREPLY[@]}}\"\n")
    return sorted(w for w in run("bash", "-c", probe).splitlines() if w)


def readme_exit_table(tool: str) -> list[tuple[int, str]]:
    text = README.read_text()
    header = f"| `{tool}` exit status | meaning |"
    assert header in text, f"the README has no table headed {header}"
    rows = text[text.index(header):].splitlines()[2:]
    table = []
    for row in rows:
        if not row.startswith("|"):
            break
        code, meaning = (c.strip() for c in row.strip("|").split("|"))
        table.append((int(code), meaning))
    return table


def help_exit_table(tool: str) -> list[tuple[int, str]]:
    text = run(program(tool), "--help")
    block = text[text.index("Exit status:"):].splitlines()[1:]
    return [(int(m.group(1)), m.group(2)) for line in block if (m := re.fullmatch(r"  (\d+)  (.+)", line))]


class ToolInterface(unittest.TestCase):
    def test_install_puts_programs_pages_and_completion_in_place(self):
        with tempfile.TemporaryDirectory() as prefix:
            root = pathlib.Path(prefix)
            run("cmake", "--install", BUILD, "--prefix", root, "--component", "tools")
            for tool in TOOLS:
                self.assertIn(tool, run(root / "bin" / tool, "--version"))
                page = run("man", "-l", "-P", "cat", root / "share/man/man1" / f"{tool}.1",
                           env={"MANWIDTH": "100", "PATH": "/usr/bin:/bin"})
                self.assertIn("--help", page)
                self.assertIn("Exit status", page)
            comp = root / "share/bash-completion/completions"
            cases = [
                ("korvalt-ctl", "korvalt-ctl mo", ["mode", "monitor"]),
                ("korvalt-ctl", "korvalt-ctl mode ", None),  # checked below
                ("korvalt-ctl", "korvalt-ctl show --po", ["--port"]),
                ("korvalt-ctl", "korvalt-ctl check --s", ["--skip-power-cycle"]),
                ("korvalt-ctl", "korvalt-ctl debug o", ["off", "on"]),
                ("korvalt-sim", "korvalt-sim --serial ", ["none", "pty", "stdio"]),
                ("korvalt-sim", "korvalt-sim --pty", ["--pty-link"]),
                ("korvalt-sim", "korvalt-sim --scenario ", []),  # file names, from bash itself
            ]
            for tool, line, expected in cases:
                with self.subTest(line=line):
                    got = completions(comp / tool, tool, line)
                    if expected is None:
                        self.assertTrue({"normal", "test", "diagnostic", "--port"} <= set(got), got)
                    else:
                        self.assertEqual(got, expected)
            # The page of korvalt-ctl holds every command's options.
            page = run("man", "-l", "-P", "cat", root / "share/man/man1/korvalt-ctl.1",
                       env={"MANWIDTH": "100", "PATH": "/usr/bin:/bin"})
            self.assertIn("--dry-run", page)

    def test_completion_offers_what_help_shows(self):
        for tool in TOOLS:
            script = run(program(tool), "--bash-completion")
            offered = completion_words(script)
            top = help_words(tool, None)
            self.assertEqual(offered.pop(""), top, tool)
            commands = {w for w in top if not w.startswith("-")}
            self.assertEqual(set(offered), commands, tool)
            common = {w for w in top if w.startswith("-")}
            for command, words in offered.items():
                with self.subTest(tool=tool, command=command):
                    # A command takes its own options and the tool's (they go anywhere).
                    self.assertEqual(words, help_words(tool, command) | common)

    def test_readme_exit_tables_are_the_help_tables(self):
        for tool in TOOLS:
            with self.subTest(tool=tool):
                table = help_exit_table(tool)
                self.assertGreaterEqual(len(table), 3)
                self.assertEqual(readme_exit_table(tool), table)

    def test_version_is_the_projects(self):
        version = re.search(r"project\(korvalt VERSION ([\d.]+)", (README.parent / "CMakeLists.txt").read_text())
        for tool in TOOLS:
            self.assertEqual(run(program(tool), "--version").strip(), f"{tool} {version.group(1)}")


if __name__ == "__main__":
    README, BUILD = pathlib.Path(sys.argv[1]).resolve(), pathlib.Path(sys.argv[2]).resolve()
    unittest.main(argv=sys.argv[:1])
