#!/usr/bin/python3
"""The README's figure check: every exact figure off by one unit fails, a
speed passes within its factor and fails at it, and the text naming the
machine is not compared. Also: every registered section is in the README,
written by the register, and every figure in it is caught off by one."""

from __future__ import annotations

import pathlib
import re
import sys
import unittest

sys.path.insert(0, str(pathlib.Path(__file__).parent))

import readme_figures  # noqa: E402
import readme_section  # noqa: E402

SPEEDS = readme_figures.Figure("speeds", ("true",), speeds=(r"(\d+) virtual s per wall s",),
                               machine=(r"^On (.+?): ",), factor=3.0)
EXACT = readme_figures.Figure("exact", ("true",))
NUMBER = re.compile(r"\d+")


def off_by_one(text: str, m: re.Match) -> str:
    return text[:m.start()] + str(int(m.group()) + 1) + text[m.end():]


class Differences(unittest.TestCase):
    def test_exact_figures_must_match_to_the_unit(self):
        text = "22468 B of flash, 548 B of stack, 12.9 ms"
        self.assertEqual(readme_figures.differences(EXACT, text, text), [])
        for m in NUMBER.finditer(text):
            with self.subTest(figure=m.group()):
                self.assertTrue(readme_figures.differences(EXACT, off_by_one(text, m), text))

    def test_a_speed_passes_within_its_factor_and_fails_at_it(self):
        stated = "On AMD EPYC (15 cores): 1800 virtual s per wall s, 9 MB"
        for measured, passes in ((1800, True), (601, True), (5399, True), (600, False), (5400, False)):
            with self.subTest(measured=measured):
                text = f"On another CPU (2 cores): {measured} virtual s per wall s, 9 MB"
                self.assertEqual(readme_figures.differences(SPEEDS, stated, text) == [], passes)

    def test_beside_a_speed_every_other_figure_is_exact(self):
        stated = "On X: 1800 virtual s per wall s, 9 MB"
        self.assertTrue(readme_figures.differences(SPEEDS, stated, "On X: 1800 virtual s per wall s, 10 MB"))
        self.assertTrue(readme_figures.differences(SPEEDS, stated, stated + "\nmore"))

    def test_a_noisy_section_states_its_factor(self):
        self.assertIn("within a factor of 3", readme_figures.body(SPEEDS, "On X: 1 virtual s per wall s"))
        self.assertNotIn("factor", readme_figures.body(EXACT, "5 B"))


class TheReadme(unittest.TestCase):
    readme = pathlib.Path(__file__).resolve().parents[1] / "README.md"

    def test_every_registered_figure_is_written_there_and_each_number_is_checked(self):
        self.assertEqual(len({f.section for f in readme_figures.FIGURES}), len(readme_figures.FIGURES))
        for figure in readme_figures.FIGURES:
            with self.subTest(figure=figure.section):
                stated = readme_section.body(self.readme, figure.section, readme_figures.WRITER)
                self.assertIsNotNone(stated, "not written by scripts/figures")
                rest, _ = readme_figures.masked(figure, stated)
                # Every number outside a speed and the machine's name,
                # one unit off, fails the check against the README's own
                # text (a speed one factor off, likewise).
                for m in NUMBER.finditer(rest):
                    self.assertTrue(readme_figures.differences(figure, off_by_one(rest, m), rest),
                                    f"{m.group()} at {m.start()}")
                for pattern in figure.speeds:
                    for m in re.finditer(pattern, stated, re.M):
                        faster = stated[:m.start(1)] + str(round(float(m.group(1)) * figure.factor)) + stated[m.end(1):]
                        self.assertTrue(readme_figures.differences(figure, faster, stated))


if __name__ == "__main__":
    unittest.main()
