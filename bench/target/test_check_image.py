#!/usr/bin/python3
"""Checks of the image link check: it passes a clean image and fails one
that pulls in the heap, stdio printing, exceptions or RTTI. (An undefined
symbol already stops the static link itself.)"""

import os
import pathlib
import shutil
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

    def check(self, source: str, *options: str, env=None, product: bool = False) -> subprocess.CompletedProcess:
        with tempfile.TemporaryDirectory() as tmp:
            elf = self.link(pathlib.Path(tmp), source, *options)
            flags = ["--product"] if product else []
            return subprocess.run([CHECK, *flags, elf], capture_output=True, text=True, env=env)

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

    def test_a_failing_nm_fails_the_check(self):
        # An nm that cannot read the image lists no symbol: that is no pass.
        # Each of its two runs fails in turn, the real size tool still works.
        for failing_run in (1, 2):
            with self.subTest(failing_run=failing_run), tempfile.TemporaryDirectory() as tools:
                nm = pathlib.Path(tools) / "arm-none-eabi-nm"
                real = shutil.which("arm-none-eabi-nm")
                nm.write_text(f"""#!/bin/sh
n=$(($(cat {tools}/runs 2>/dev/null || echo 0) + 1)); echo $n > {tools}/runs
[ $n -eq {failing_run} ] && {{ echo "nm: cannot read" >&2; exit 1; }}
exec {real} "$@"
""")
                nm.chmod(0o755)
                env = dict(os.environ, PATH=f"{tools}:{os.environ['PATH']}")
                result = self.check(CLEAN, env=env)
                self.assertNotEqual(result.returncode, 0)
                self.assertIn("nm: cannot read", result.stderr)

    def test_names_that_only_look_alike_pass(self):
        result = self.check(CLEAN + "int mallocs_seen; int print_line;\n")
        self.assertEqual(result.returncode, 0, result.stderr)


if __name__ == "__main__":
    unittest.main()
