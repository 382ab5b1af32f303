#!/usr/bin/env python3
"""The image built behind the bootloader starts as a bootloader leaves it.

korvalt-sim enters an image linked above address 0 as a bootloader's jump
would: PRIMASK set, VTOR at the bootloader's table, a stray interrupt line
enabled and pending. The start-up must take over (its own VTOR, the NVIC
cleared, interrupts unmasked) or it never gets past the 1 ms wait before
setup(): either the SysTick interrupt stays masked, or the stray request
runs the default handler, which never returns. Both show as no banner.

Usage: image_boot_entry.py KORVALT_SIM BOOT_IMAGE
"""
import subprocess
import sys
import tempfile

BANNER = "serial: \t\tSensor de Korvalt"


def main():
    sim, image = sys.argv[1:3]
    with tempfile.NamedTemporaryFile("w", suffix=".txt") as scenario:
        scenario.write("1.0 power-cut\n2.0 end\n")
        scenario.flush()
        run = subprocess.run([sim, "--image", image, "--scenario", scenario.name, "--show", "serial,resets"],
                             capture_output=True, text=True, timeout=120)
    lines = run.stdout.splitlines()
    resets = [i for i, l in enumerate(lines) if "] reset: power-on" in l]
    banners = [i for i, l in enumerate(lines) if l.endswith(BANNER)]
    faults = [l for l in lines if "] fault:" in l]
    ok = run.returncode == 0 and not faults and len(resets) == 2 and len(banners) == 2 and \
        resets[0] < banners[0] < resets[1] < banners[1]
    if not ok:
        print("image_boot_entry: %s entered as a bootloader leaves it: expected a banner after each of two "
              "power-ons, got (exit %d):\n%s%s" % (image, run.returncode, run.stdout, run.stderr))
        return 1
    print("image_boot_entry: %s reaches its banner at power-on and after a power cut" % image)
    return 0


if __name__ == "__main__":
    sys.exit(main())
