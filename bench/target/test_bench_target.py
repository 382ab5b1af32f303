#!/usr/bin/python3
"""Checks of the benchmark's verdict: its references agree with values
worked out apart from it, and a measured routine that gives a wrong result
fails the benchmark instead of showing a figure."""

import pathlib
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, str(pathlib.Path(__file__).parent))

import bench_target  # noqa: E402

STUB = r"""
  .syntax unified
  .thumb
  .text
  .global _Z13calculo_crc16PKht
  .type _Z13calculo_crc16PKht, %function
  .thumb_func
_Z13calculo_crc16PKht:  @ returns a fixed CRC whatever the bytes
  ldr r0, ={value}
  bx lr
  .ltorg
  .size _Z13calculo_crc16PKht, . - _Z13calculo_crc16PKht
"""


class References(unittest.TestCase):
    def test_crc_check_value(self):
        # The published check value of CRC-16/MODBUS over "123456789".
        self.assertEqual(bench_target.crc16_modbus(b"123456789"), 0x4B37)

    def test_worst_magnitude(self):
        # 7094^2 = 50324836 < 3 * 4096^2 = 50331648 <= 7095^2 = 50339025.
        counts, g = bench_target.Bench.worst_magnitude()
        self.assertEqual(counts, [-4096, -4096, -4096])
        self.assertEqual(g, bench_target.single(7094 * 0.0039))


class Verdict(unittest.TestCase):
    def stub_image(self, folder: pathlib.Path, value: int) -> pathlib.Path:
        (folder / "s.s").write_text(STUB.format(value=value))
        subprocess.run(["arm-none-eabi-as", "-mcpu=cortex-m0plus", "-o", folder / "s.o", folder / "s.s"], check=True)
        subprocess.run(["arm-none-eabi-ld", "-Ttext=0x100", "-e", "_Z13calculo_crc16PKht", "-o", folder / "s.elf",
                        folder / "s.o"], check=True)
        return folder / "s.elf"

    def test_a_wrong_crc_fails_the_benchmark(self):
        right = bench_target.crc16_modbus(bench_target.Bench.frame())
        for value, wrong in ((right, False), (right ^ 0x0100, True)):
            with self.subTest(value=hex(value)), tempfile.TemporaryDirectory() as tmp:
                bench = bench_target.Bench(self.stub_image(pathlib.Path(tmp), value))
                figure = bench.crc_figure()
                self.assertEqual((figure.cycles is None, figure.wrong), (wrong, wrong))
                self.assertEqual(len(bench.failures), 1 if wrong else 0, bench.failures)
                if wrong:
                    self.assertIn("calculo_crc16", bench.failures[0])


if __name__ == "__main__":
    unittest.main()
