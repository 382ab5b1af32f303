"""The README's generated sections: text between `<!-- NAME:begin -->` and
`<!-- NAME:end -->`, written by the script that measures it and by nothing
else. A section whose markers are indented (inside a list item) is written
with their indentation."""

from __future__ import annotations

import pathlib


def _markers(name: str) -> tuple[str, str]:
    return f"<!-- {name}:begin -->", f"<!-- {name}:end -->"


def _span(text: str, readme: pathlib.Path, name: str) -> tuple[int, int, str]:
    """Where the section's text lies, and the markers' indentation."""
    begin_marker, end_marker = _markers(name)
    begin, end = text.find(begin_marker), text.find(end_marker)
    if begin < 0 or end < begin:
        raise SystemExit(f"{readme}: markers {begin_marker} and {end_marker} not found")
    indent = text[text.rfind("\n", 0, begin) + 1:begin]
    if indent.strip():
        raise SystemExit(f"{readme}: {begin_marker} does not start its line")
    return begin + len(begin_marker), end, indent


def _generated(body: str, writer: str, indent: str) -> str:
    lines = [f"<!-- written by {writer}; edit the script, not this -->"] + body.split("\n")
    return "".join(f"\n{indent}{line}" if line else "\n" for line in lines) + f"\n{indent}"


def write(readme: pathlib.Path, name: str, body: str, writer: str) -> None:
    text = readme.read_text()
    begin, end, indent = _span(text, readme, name)
    readme.write_text(text[:begin] + _generated(body, writer, indent) + text[end:])


def body(readme: pathlib.Path, name: str, writer: str) -> str | None:
    """The section's text as the README holds it; None unless `writer` wrote it."""
    text = readme.read_text()
    begin, end, indent = _span(text, readme, name)
    section = text[begin:end]
    header = f"\n{indent}<!-- written by {writer}; edit the script, not this -->\n"
    if not section.startswith(header) or not section.endswith(f"\n{indent}"):
        return None
    lines = section[len(header):len(section) - len(indent) - 1].split("\n")
    if any(line and not line.startswith(indent) for line in lines):
        return None
    return "\n".join(line[len(indent):] for line in lines)
