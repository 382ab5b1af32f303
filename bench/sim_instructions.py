#!/usr/bin/python3
"""Host instructions a virtual second of korvalt-sim costs at rest and in
diagnostic mode (a sample line every 1.25 ms on the serial line), as
valgrind's callgrind counts them: a run of 3 virtual seconds less a run of
1, so that the program's start-up and the switch into the mode fall out.
A figure the machine's load does not move, and diagnostic mode's cost
against rest from it. Exits 1 when that cost is above CEILING, so that a
change which makes the serial path dearer fails in CI where a timed run
would be flaky, and when the rest run's count is above REST_BUDGET, the
count at which korvalt-sim at rest runs its floor on this machine.

  sim_instructions.py KORVALT_SIM [--figure FILE]
"""

from __future__ import annotations

import argparse
import pathlib
import sys
import tempfile

sys.path.insert(0, str(pathlib.Path(__file__).parent))

from image_instructions import instructions  # noqa: E402

# The scenarios of bench/sim_run_bench.cpp's rest and diagnostic loads.
LOADS = {
    "rest": "0.1 rest z\n",
    "diagnostic": "0.1 rest z\n0.5 mode select diagnostic\n",
}
CEILING = 1.55  # diagnostic mode's cost against rest above which the run fails (goal: 1.1)

# The floor at rest, korvalt-sim at 3000 virtual s per CPU s, as a count of
# host instructions a virtual second, which no load moves. A run's CPU time
# is its instruction count over the rate this machine (AMD EPYC, 15 cores)
# retires them at in this code: RATE, host instructions a CPU second, is a
# build's count here (a run of 3 virtual seconds less one of 1) times its
# speed at rest in build/bin/sim_run_bench, the fastest of five runs (the
# one other tenants slowed least; bench/host_figures.py --against runs two
# builds' in turns). The budget is RATE over the floor.
FLOOR = 3000
RATE = 18.0e9
REST_BUDGET = RATE / FLOOR


def per_virtual_second(sim: pathlib.Path, scenario: pathlib.Path) -> float:
    options = ["--scenario", str(scenario)]
    return (instructions(sim, options, 3) - instructions(sim, options, 1)) / 2


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("sim", type=pathlib.Path, metavar="KORVALT_SIM")
    parser.add_argument("--figure", type=pathlib.Path, metavar="FILE",
                        help="write the figure to FILE as the README's section")
    args = parser.parse_args()
    costs = {}
    with tempfile.TemporaryDirectory() as tmp:
        for name, text in LOADS.items():
            scenario = pathlib.Path(tmp) / f"{name}.txt"
            scenario.write_text(text)
            costs[name] = per_virtual_second(args.sim, scenario)
    ratio = costs["diagnostic"] / costs["rest"]
    text = (f"A virtual second of `korvalt-sim` takes {costs['rest'] / 1e6:.2f} million host instructions at rest "
            f"and {costs['diagnostic'] / 1e6:.2f} million in diagnostic mode: diagnostic mode costs {ratio:.2f}x "
            f"rest (callgrind: a run of 3 virtual seconds less a run of 1; goal 1.1x; `scripts/test` fails above "
            f"{CEILING}x).")
    print(text)
    if args.figure:
        args.figure.write_text(text + "\n")
    failed = not within_floor(costs["rest"])
    if ratio > CEILING:
        print(f"sim_instructions: diagnostic mode costs {ratio:.2f}x rest, above {CEILING}x", file=sys.stderr)
        failed = True
    return 1 if failed else 0


def within_floor(rest: float) -> bool:
    """The rest run's count against the floor's budget, said on one line."""
    verdict = "within" if rest <= REST_BUDGET else "above"
    print(f"at rest {rest / 1e6:.2f} million host instructions a virtual second, {verdict} the budget of "
          f"{REST_BUDGET / 1e6:.2f} million for {FLOOR} virtual s per CPU s",
          file=sys.stdout if rest <= REST_BUDGET else sys.stderr)
    return rest <= REST_BUDGET


if __name__ == "__main__":
    sys.exit(main())
