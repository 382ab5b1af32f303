#!/usr/bin/python3
"""Checks of the image link check: it passes a clean image and fails one
that pulls in the heap, stdio printing, exceptions or RTTI. (An undefined
symbol already stops the static link itself.)"""

import pathlib
import subprocess
import tempfile
import unittest

CHECK = pathlib.Path(__file__).parent / "check_image.sh"

CLEAN = "void Reset_Handler(void) { for (;;) {} }\n"


class LinkCheck(unittest.TestCase):
    def link(self, folder: pathlib.Path, source: str, *options: str) -> pathlib.Path:
        (folder / "x.c").write_text(source)
        elf = folder / "x.elf"
        subprocess.run(["arm-none-eabi-gcc", "-mcpu=cortex-m0plus", "-mthumb", "-w", "-nostdlib", "-nostartfiles",
                        "-Wl,-e,Reset_Handler", *options, "-o", elf, folder / "x.c"], check=True)
        return elf

    def check(self, source: str, *options: str, product: bool = False) -> subprocess.CompletedProcess:
        with tempfile.TemporaryDirectory() as tmp:
            elf = self.link(pathlib.Path(tmp), source, *options)
            flags = ["--product"] if product else []
            return subprocess.run([CHECK, *flags, elf], capture_output=True, text=True)

    def test_product_image_fails_with_a_stand_in(self):
        self.assertEqual(self.check(CLEAN + "int stand_in_millis;\n").returncode, 0)
        result = self.check(CLEAN + "int stand_in_millis;\n", product=True)
        self.assertNotEqual(result.returncode, 0)
        self.assertIn("stand_in_millis", result.stderr)
        self.assertEqual(self.check(CLEAN, product=True).returncode, 0)

    def test_clean_image_passes_with_its_size_report(self):
        result = self.check(CLEAN)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn("text", result.stdout)

    def test_forbidden_library_parts_fail(self):
        for name in ("malloc", "_malloc_r", "printf", "_svfprintf_r", "_Znwj", "__cxa_throw",
                     "__gxx_personality_v0", "_ZTI4Uart"):
            with self.subTest(name):
                result = self.check(CLEAN + f"int {name};\n")
                self.assertNotEqual(result.returncode, 0)
                self.assertIn(name, result.stderr)

    def test_names_that_only_look_alike_pass(self):
        result = self.check(CLEAN + "int mallocs_seen; int print_line;\n")
        self.assertEqual(result.returncode, 0, result.stderr)


if __name__ == "__main__":
    unittest.main()
