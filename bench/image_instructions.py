#!/usr/bin/python3
"""Host instructions a virtual second of the device image costs at rest,
as valgrind's callgrind counts them: korvalt-sim --image for 2 virtual
seconds less the same for 1, so that the program's start-up and the
image's own start falls out. A figure the machine's load does not move,
and so the check of the image's floor of 100 times real time: exits 1
above CEILING.

  image_instructions.py KORVALT_SIM IMAGE.elf [--figure FILE]
"""

from __future__ import annotations

import argparse
import concurrent.futures
import pathlib
import subprocess
import sys
import tempfile


# Millions of host instructions a virtual second at 100 times real time:
# measured side by side (image_speed_bench, and korvalt-sim's CPU time),
# the image at 112 M ran 1.5 times as fast as at the 212 M before, which
# image_speed_bench gave as 84x; so about 126x, and the present mix runs
# about 14 000 M host instructions a second on that machine. Time falls
# less than the count does.
CEILING = 140


def instructions(sim: pathlib.Path, options: list[str], seconds: int) -> int:
    """Callgrind's total for a run of korvalt-sim with `options` up to `seconds` of virtual time."""
    with tempfile.TemporaryDirectory() as tmp:
        out = pathlib.Path(tmp) / "callgrind.out"
        run = subprocess.run(["valgrind", "--tool=callgrind", f"--callgrind-out-file={out}", sim, *options,
                              "--until", str(seconds), "--show", "resets"], stdout=subprocess.DEVNULL,
                             stderr=subprocess.PIPE, text=True)
        if run.returncode != 0 or not out.exists():
            raise SystemExit(f"{sim} {' '.join(options)} under callgrind: exit {run.returncode}: {run.stderr[-500:]}")
        for line in out.read_text().splitlines():
            if line.startswith("summary:"):
                return int(line.split()[1])
    raise SystemExit(f"{sim}: callgrind reported no total")


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("sim", type=pathlib.Path, metavar="KORVALT_SIM")
    parser.add_argument("image", type=pathlib.Path, metavar="IMAGE.elf")
    parser.add_argument("--figure", type=pathlib.Path, metavar="FILE",
                        help="write the figure to FILE as the README's section")
    args = parser.parse_args()
    image = ["--image", str(args.image)]
    # The two runs side by side: each count is callgrind's, whatever else runs.
    with concurrent.futures.ThreadPoolExecutor(2) as pool:
        two, one = pool.map(lambda s: instructions(args.sim, image, s), (2, 1))
    per_second = two - one
    text = (f"At rest a virtual second of the image takes {per_second / 1e6:.0f} million host instructions "
            f"(callgrind: a run of 2 virtual seconds less a run of 1); at most {CEILING} million, the count "
            "at which it would run 100 times real time.")
    print(text)
    if args.figure:
        args.figure.write_text(text + "\n")
    if per_second > CEILING * 1e6:
        print(f"image_instructions: {per_second / 1e6:.0f} million is above the floor's {CEILING}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
