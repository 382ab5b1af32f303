#!/usr/bin/python3
"""Checks of the worst stack's interrupt part: handlers nest only across
priority levels, and a handler without a level is reported."""

import pathlib
import sys
import unittest

sys.path.insert(0, str(pathlib.Path(__file__).parent))

import stack_depth  # noqa: E402

FRAME = stack_depth.EXCEPTION_FRAME_BYTES


class InterruptNesting(unittest.TestCase):
    def test_one_handler_per_level_the_deepest(self):
        levels = {"A": 3, "B": 3, "C": 2, "D": 1}
        cases = [
            ([("A", 40), ("B", 100), ("C", 8), ("D", 48)], (FRAME + 100) + (FRAME + 8) + (FRAME + 48)),
            ([("A", 40), ("B", 10)], FRAME + 40),
            ([], 0),
        ]
        for handlers, expected in cases:
            with self.subTest(handlers=handlers):
                self.assertEqual(stack_depth.interrupt_stack(handlers, levels), (expected, []))

    def test_handler_without_a_level_is_named(self):
        self.assertEqual(stack_depth.interrupt_stack([("A", 4), ("X", 4)], {"A": 1}), (FRAME + 4, ["X"]))


if __name__ == "__main__":
    unittest.main()
