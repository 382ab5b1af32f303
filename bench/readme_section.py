"""The README's generated sections: text between `<!-- NAME:begin -->` and
`<!-- NAME:end -->`, written by the script that measures it and by nothing
else."""

from __future__ import annotations

import pathlib


def _markers(name: str) -> tuple[str, str]:
    return f"<!-- {name}:begin -->", f"<!-- {name}:end -->"


def _span(text: str, readme: pathlib.Path, name: str) -> tuple[int, int]:
    begin_marker, end_marker = _markers(name)
    begin, end = text.find(begin_marker), text.find(end_marker)
    if begin < 0 or end < begin:
        raise SystemExit(f"{readme}: markers {begin_marker} and {end_marker} not found")
    return begin + len(begin_marker), end


def _header(writer: str) -> str:
    return f"\n<!-- written by {writer}; edit the script, not this -->\n"


def generated(body: str, writer: str) -> str:
    return f"{_header(writer)}{body}\n"


def write(readme: pathlib.Path, name: str, body: str, writer: str) -> None:
    text = readme.read_text()
    begin, end = _span(text, readme, name)
    readme.write_text(text[:begin] + generated(body, writer) + text[end:])


def body(readme: pathlib.Path, name: str, writer: str) -> str | None:
    """The section's text as the README holds it; None unless `writer` wrote it."""
    text = readme.read_text()
    begin, end = _span(text, readme, name)
    section = text[begin:end]
    header = _header(writer)
    if not section.startswith(header) or not section.endswith("\n"):
        return None
    return section[len(header):-1]
