#!/usr/bin/env python3
"""The README's "First flash on a board", against the tools and files it names.

- Its programmer lines, run as written with no probe and no bootloader
  attached, end with the programmer's own "no adapter" or "no device"
  message, not an option or script error. The probe's serial number and the
  port are replaced by ones that cannot exist, so that a board someone has
  plugged in is never written. openocd stops at the adapter before it reads
  `program`'s arguments, so those are checked against `help program`.
- Its table of the link's temperature band is what the clock figures give.
- The wiring it names (and the check's messages name) is board_pins.h's.

Usage: first_flash_test.py  (from anywhere; needs openocd and bossac, which
scripts/setup installs)
"""
import pathlib
import re
import shlex
import subprocess
import sys
import tempfile
import unittest

ROOT = pathlib.Path(__file__).resolve().parent.parent
README = (ROOT / "README.md").read_text()
SECTION = README[README.index("## First flash on a board"):]
SECTION = SECTION[:SECTION.index("\n## ", 1)]
# Keeps openocd off the network while it runs here.
OPENOCD_QUIET = ["-c", "gdb_port disabled", "-c", "tcl_port disabled", "-c", "telnet_port disabled"]


def flashing_lines():
    block = SECTION[SECTION.index("<!-- example: needs the board -->"):]
    block = block[block.index("```sh\n") + 6:]
    return block[:block.index("```")].strip().splitlines()


def line_of(programmer):
    lines = [shlex.split(line) for line in flashing_lines() if line.startswith(programmer + " ")]
    if len(lines) != 1:
        raise AssertionError(f"the section holds {len(lines)} {programmer} lines")
    return lines[0]


def run(argv):
    r = subprocess.run(argv, cwd=ROOT, capture_output=True, text=True, timeout=60)
    return r.returncode, r.stdout + r.stderr


class ProgrammerLines(unittest.TestCase):
    def test_openocd_stops_at_the_missing_probe_and_program_takes_its_arguments(self):
        argv = line_of("openocd")
        at = argv.index("interface/cmsis-dap.cfg") + 1
        status, said = run(argv[:1] + OPENOCD_QUIET + argv[1:at] + ["-c", "adapter serial korvalt-no-such-probe"]
                           + argv[at:])
        self.assertNotEqual(status, 0, said)
        self.assertIn("unable to find a matching CMSIS-DAP device", said)
        for error in ("invalid command name", "Can't find", "couldn't open", "Unknown", "wrong # args"):
            self.assertNotIn(error, said)

        program = next(a for a in argv if a.startswith("program ")).split()
        _, usage = run(["openocd"] + OPENOCD_QUIET + ["-c", "help program", "-c", "shutdown"])
        m = re.search(r"^program <filename>((?: \[[\w-]+\])+)$", usage, re.M)
        self.assertIsNotNone(m, usage)
        optional = re.findall(r"\[([\w-]+)\]", m.group(1))
        self.assertEqual(program[1], "build-target/korvalt.elf", "the image linked at address 0")
        # An ELF carries its own address; the rest are keywords, in the usage's order.
        places = [optional.index(word) for word in program[2:] if word in optional and word != "address"]
        self.assertEqual(len(places), len(program) - 2, f"{program[2:]} against {optional}")
        self.assertEqual(places, sorted(places), f"{program[2:]} against {optional}")

    def test_bossac_stops_at_the_missing_bootloader(self):
        argv = line_of("bossac")
        self.assertIn("--offset=0x2000", argv, "behind the 8 KB bootloader")
        self.assertEqual(argv[-1], "build-target/korvalt-boot.bin", "the image linked at 0x2000")
        with tempfile.TemporaryDirectory() as d:
            port = f"{d}/no-such-port"
            status, said = run([f"--port={port}" if a.startswith("--port=") else a for a in argv])
        self.assertNotEqual(status, 0, said)
        self.assertIn(f"No device found on {port}", said)
        for error in ("extra arguments", "unrecognized option", "invalid", "Try 'bossac -h'"):
            self.assertNotIn(error, said)


# The RC's error at 3.3 V and 25 C, its drift over temperature, and the
# chip's temperature range (board-layer facts, clock accuracy).
ROOM_ERROR = 1.5
DRIFT = 4.0
COLD, ROOM, HOT = -40, 25, 85


def band(tolerance):
    """The temperatures within which the RC stays inside `tolerance` percent."""
    spare = tolerance - ROOM_ERROR
    cold = ROOM - spare * (ROOM - COLD) / DRIFT
    hot = ROOM + spare * (HOT - ROOM) / DRIFT
    return int(-(-cold // 1)), int(hot // 1)  # rounded inward


class ClockBand(unittest.TestCase):
    def test_the_table_is_what_the_clock_figures_give(self):
        table = SECTION[SECTION.index("<!-- clock-band:begin -->"):SECTION.index("<!-- clock-band:end -->")]
        rows = re.findall(r"^\| ±(\d+) % \| (-?\d+) °C \| (-?\d+) °C \|$", table, re.M)
        self.assertEqual(len(rows), 2, table)
        for tolerance, cold, hot in rows:
            self.assertEqual((int(cold), int(hot)), band(int(tolerance)), f"±{tolerance} %")


class Wiring(unittest.TestCase):
    """What the section and the check's messages say of the wiring is board_pins.h's."""
    pins = (ROOT / "board/include/board_pins.h").read_text()
    # The check's messages with their string literals joined up.
    texts = {"README": SECTION,
             "board_check.cpp": re.sub(r'"\s*\n\s*"', "", (ROOT / "tools/ctl/board_check.cpp").read_text())}

    def test_board_pin_rows(self):
        rows = set(re.findall(r"\{(\d+), (\d+)\},", self.pins))
        for name, text in self.texts.items():
            named = set(re.findall(r"\{(\d+), (\d+)\}", text))
            self.assertTrue(named, name)
            self.assertTrue(named <= rows, f"{name} names rows board_pins.h does not hold: {named - rows}")

    def test_serial_and_wire_pads(self):
        def board_pin(name):
            return re.search(name + r" = (\d+)", self.pins).group(1)
        serial = re.search(r"kSerial1Wiring\{[^}]*\}", self.pins, re.S).group(0)
        tx, rx = re.search(r", (\d+), (\d+), PORT_FUNCTION_C", serial).groups()
        wire = re.search(r"kWireWiring\{[^}]*\}", self.pins, re.S).group(0)
        sda, scl = re.search(r", (\d+), (\d+),\s*PORT_FUNCTION_C", wire).groups()
        expected = {
            f"TX PA{tx} = board pin {board_pin('kSerial1TxBoardPin')}",
            f"RX PA{rx} = board pin {board_pin('kSerial1RxBoardPin')}",
            f"SDA PA{int(sda):02d} = board pin {board_pin('kWireSdaBoardPin')}",
            f"SCL PA{int(scl):02d} = board pin {board_pin('kWireSclBoardPin')}",
        }
        for name, text in self.texts.items():
            for pad in expected:
                self.assertTrue(pad in text, f"{name} does not name {pad}")


if __name__ == "__main__":
    sys.exit(unittest.main())
