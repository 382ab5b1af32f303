#!/usr/bin/env python3
"""The reference set: what the device does in a fixed set of runs, kept byte for byte.

Each reference is one run of korvalt-sim (a scenario, the flash image it
starts from, the host build or the device image) and its three outputs,
committed in tests/reference/NAME/: the timeline (less the summary's
wall-clock line, the one line that differs from run to run), the --trace CSV
and the flash image the run leaves. The scenario itself is written there
too, so that a reader can run it by hand.

Check (the default) runs every reference against a build and fails on any
byte that differs, naming the file and its first differing line. A change
that means to alter what the device does regenerates the set with --write
and says in its commit message why the outputs moved; a restructuring keeps
them as they are.

The runs on the device image need the target build (--image); without it
they are skipped and said to be.

  tests/reference/reference_set.py [--write] [--image IMAGE.elf] KORVALT_SIM
"""

from __future__ import annotations

import argparse
import concurrent.futures
import dataclasses
import difflib
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile

HERE = pathlib.Path(__file__).resolve().parent
REPO = HERE.parents[1]
sys.path.insert(0, str(REPO / "tests"))
import image_differential  # noqa: E402  (the differential's scenario table)

# The summary's wall time and speed: the only line that depends on the host.
WALL_LINE = "] summary: wall time "


@dataclasses.dataclass(frozen=True)
class Reference:
    name: str                  # folder under tests/reference/
    text: str | None = None    # scenario text (None and no file: the built-in demonstration)
    file: str | None = None    # or a scenario file of the repository (its recordings beside it)
    start: str | None = None   # the reference whose final flash this run starts from (None: a new chip, erased)
    image: bool = False        # on the device image instead of the host build


def slug(name: str) -> str:
    return name.replace(" ", "-")


def table() -> list[Reference]:
    refs = [Reference("first-start", "0.5 end\n")]
    # The differential's twelve, each from a device that holds its settings,
    # as the differential runs them.
    for name, text, _, _ in image_differential.SCENARIOS:
        if name == "random bytes":
            text = image_differential.random_flood()
        refs.append(Reference(slug(name), text, start="first-start"))
    refs += [
        # Out-of-range thresholds: the device stores the repair values and
        # the read shows them.
        Reference("writes-with-a-repair",
                  "0.5 write 3 160\n0.9 write 9 10\n1.3 read 0 21\n1.8 write 0x0C 5 1\n2.2 read 0 21\n2.7 end\n",
                  start="first-start"),
        # A new chip's first-start save cut at its third flash operation,
        # then the start-up after it repairs from what the cut left.
        Reference("power-cut-in-the-first-save", "0 power-cut nvm 3\n1.5 read 0 21\n2 end\n"),
        # The part holds the bus; a request during the hang is answered.
        Reference("held-bus-with-a-read", "1.0 fault bus-hang\n3 read 0 21\n4 end\n", start="first-start"),
        Reference("recording-replay", file="examples/sisfall_fall.txt", start="first-start"),
        Reference("image-demonstration", start="first-start", image=True),
        Reference("image-power-cut-in-a-commit", "0.5 power-cut nvm 2\n0.6 write 6 3\n2.0 read 0 21\n2.5 end\n",
                  start="first-start", image=True),
    ]
    return refs


@dataclasses.dataclass
class Outputs:
    files: dict[str, bytes]
    error: str | None = None


def run(sim: str, image: str | None, ref: Reference, start_flash: bytes | None, work: pathlib.Path) -> Outputs:
    work.mkdir(parents=True, exist_ok=True)
    flash = work / "flash.bin"
    if start_flash is not None:
        flash.write_bytes(start_flash)
    args = [sim, "--timeline", str(work / "timeline.txt"), "--trace", str(work / "trace.csv"), "--flash", str(flash)]
    files: dict[str, bytes] = {}
    if ref.text is not None:
        (work / "scenario.txt").write_text(ref.text)
        args += ["--scenario", str(work / "scenario.txt")]
        files["scenario.txt"] = ref.text.encode()
    elif ref.file is not None:
        args += ["--scenario", str(REPO / ref.file)]
    if ref.image:
        args += ["--image", image]
    done = subprocess.run(args, capture_output=True, text=True, timeout=300, cwd=work)
    if done.returncode not in (0, 3):
        return Outputs({}, f"exit {done.returncode}: {done.stderr.strip()[-400:]}")
    lines = (work / "timeline.txt").read_bytes().decode().splitlines(keepends=True)
    files["timeline.txt"] = "".join(l for l in lines if WALL_LINE not in l).encode()
    files["trace.csv"] = (work / "trace.csv").read_bytes()
    files["flash.bin"] = flash.read_bytes()
    return Outputs(files)


def first_difference(name: str, want: bytes, got: bytes) -> str:
    if name.endswith(".bin"):
        at = next((i for i, (a, b) in enumerate(zip(want, got)) if a != b), min(len(want), len(got)))
        return f"byte {at} differs (committed {len(want)} bytes, this build {len(got)})"
    diff = difflib.unified_diff(want.decode().splitlines(), got.decode().splitlines(),
                                "committed", "this build", n=1, lineterm="")
    return "\n".join(list(diff)[:12])


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.strip().splitlines()[0])
    parser.add_argument("sim", metavar="KORVALT_SIM")
    parser.add_argument("--image", metavar="IMAGE.elf", help="the product image, for the runs on the emulated core")
    parser.add_argument("--write", action="store_true", help="regenerate the committed outputs from this build")
    args = parser.parse_args()
    # The runs work in folders of their own: the programs by absolute path.
    args.sim = shutil.which(args.sim) if os.sep not in args.sim else str(pathlib.Path(args.sim).resolve())
    if args.image is not None:
        args.image = str(pathlib.Path(args.image).resolve())

    refs = table()
    if args.image is None:
        skipped = [r.name for r in refs if r.image]
        refs = [r for r in refs if not r.image]
        print(f"reference set: {len(skipped)} runs on the image skipped (no --image): {', '.join(skipped)}")
    results: dict[str, Outputs] = {}
    jobs = int(os.environ.get("KORVALT_JOBS", "4"))
    with tempfile.TemporaryDirectory() as tmp, concurrent.futures.ThreadPoolExecutor(max(1, jobs)) as pool:
        # Starting images first: a run that starts from another's flash waits for it.
        pending = list(refs)
        while pending:
            ready = [r for r in pending if r.start is None or r.start in results]
            if not ready:
                sys.exit("reference set: a start image names no reference of the table")
            futures = {}
            for r in ready:
                start = None if r.start is None else results[r.start].files.get("flash.bin")
                futures[r.name] = pool.submit(run, args.sim, args.image, r, start, pathlib.Path(tmp) / r.name)
            for name, f in futures.items():
                results[name] = f.result()
            pending = [r for r in pending if r.name not in results]

    failed = 0
    for r in refs:
        out, folder = results[r.name], HERE / r.name
        if out.error:
            print(f"{r.name}: the run failed: {out.error}")
            failed += 1
            continue
        if args.write:
            if folder.exists():
                shutil.rmtree(folder)
            folder.mkdir()
            for name, data in out.files.items():
                (folder / name).write_bytes(data)
            continue
        problems = []
        committed = {p.name for p in folder.iterdir()} if folder.is_dir() else set()
        for name in sorted(committed | out.files.keys()):
            if name not in out.files:
                problems.append(f"{name}: committed, not produced by this run")
            elif name not in committed:
                problems.append(f"{name}: not committed")
            elif (want := (folder / name).read_bytes()) != out.files[name]:
                problems.append(f"{name}: {first_difference(name, want, out.files[name])}")
        if problems:
            failed += 1
            print(f"{r.name}: differs")
            for p in problems:
                print("    " + p.replace("\n", "\n    "))
    if args.write:
        print(f"reference set: {len(refs) - failed} written to {HERE.relative_to(REPO)}/")
    else:
        print(f"reference set: {len(refs) - failed} of {len(refs)} runs as committed")
        if failed:
            print("If the change means to alter what the device does, regenerate with\n"
                  f"  {pathlib.Path(__file__).relative_to(REPO)} --write [--image IMAGE.elf] KORVALT_SIM\n"
                  "and say in the commit message why the outputs moved.")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
