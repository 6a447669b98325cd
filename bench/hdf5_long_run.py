#!/usr/bin/env python3
"""16 simulated units x 2 channels at 100 us, each recorded into HDF5 by its own
`pelmorctl record ID --period 100us --samples N -o uID.h5`, for --seconds (default 10; the full
proof is 600). Every pelmorctl's resident set size is sampled every --every seconds (default 10)
while it runs, and afterwards every file is read back:
each unit's channels are counters (CH1 from 0, CH2 from 2048), so every row must follow the row
before by one code on both channels and CH2 must stay 2048 codes ahead of CH1 (the first code
is where the unit's counter stood when the recording began). A sample missing,
repeated or out of place breaks that and is counted as lost, as is every row the file lacks.

Prints the samples, the lost samples and each process's RSS first / last / max; exit status 1
when any sample was lost or a pelmorctl failed.
"""

from __future__ import annotations

import argparse
import os
import subprocess
import sys
import tempfile
import time
from pathlib import Path

UNITS = 16
PERIOD_NS = 100_000
CH1 = "counter,start=0,step=1"
CH2 = "counter,start=2048,step=1"


def start_sim(sim: Path, bus: str) -> subprocess.Popen:
    arguments = [str(sim), "run", "--bus-name", bus]
    for i in range(UNITS):
        arguments += ["--unit", f"{i}:{CH1}:{CH2}"]
    process = subprocess.Popen(arguments, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    assert process.stdout is not None
    if process.stdout.readline() != b"ready\n":
        raise SystemExit("pelmor-sim did not start")
    return process


def rss_kib(pid: int) -> int | None:
    try:
        with open(f"/proc/{pid}/status", encoding="ascii") as status:
            for line in status:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return None


def check(path: Path, expected: int) -> tuple[int, int]:
    """(rows in the file, samples lost): rows missing, and rows that break either counter."""
    import h5py
    import numpy as np
    broken = 0
    with h5py.File(path, "r") as f:
        codes = f["codes"]
        rows = codes.shape[0]
        previous = None
        for start in range(0, rows, 1 << 20):
            block = codes[start:start + (1 << 20)].astype(np.int32)
            if previous is not None:
                block = np.concatenate((previous, block))
            steps = (np.diff(block, axis=0) % 4096) != 1
            apart = ((block[:, 1] - block[:, 0]) % 4096) != 2048
            broken += int(steps.any(axis=1).sum()) + int(apart[0 if previous is None else 1:].sum())
            previous = block[-1:]
    return rows, 2 * (broken + max(0, expected - rows))


def main() -> None:
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default="build")
    parser.add_argument("--seconds", type=float, default=10.0)
    parser.add_argument("--every", type=float, default=10.0, help="RSS sampling interval, s")
    parser.add_argument("--keep", help="directory to keep the files in (default: removed)")
    options = parser.parse_args()
    build = Path(options.build).resolve()
    ctl = build / "tools" / "pelmorctl" / "pelmorctl"
    samples = int(round(options.seconds * 1e9 / PERIOD_NS))
    with tempfile.TemporaryDirectory(prefix="pelmor-hdf5-long-run.") as scratch:
        directory = Path(options.keep) if options.keep else Path(scratch)
        directory.mkdir(parents=True, exist_ok=True)
        bus = f"pelmor-hdf5-long-run.{os.getpid()}"
        sim = start_sim(build / "simulator" / "pelmor-sim", bus)
        env = dict(os.environ, PELMOR_SIM_BUS=bus)
        rss: list[list[int]] = [[] for _ in range(UNITS)]
        try:
            children = [subprocess.Popen(
                [str(ctl), "record", str(i), "--period", "100us", "--samples", str(samples),
                 "-o", str(directory / f"u{i}.h5")],
                env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
                for i in range(UNITS)]
            began = time.monotonic()
            # The first sample once the tools are past their start.
            next_sample = began + min(options.every, options.seconds / 2)
            while any(c.poll() is None for c in children):
                now = time.monotonic()
                if now >= next_sample:
                    for i, child in enumerate(children):
                        kib = rss_kib(child.pid) if child.poll() is None else None
                        if kib is not None:
                            rss[i].append(kib)
                    next_sample += options.every
                # The children's ends are what this waits on; the RSS samples set the pace.
                try:
                    children[0].wait(timeout=max(0.0, min(next_sample - time.monotonic(), 1.0)))
                except subprocess.TimeoutExpired:
                    pass
            wall = time.monotonic() - began
            failures = []
            for i, child in enumerate(children):
                assert child.stderr is not None
                text = child.stderr.read().decode(errors="replace").strip()
                if child.returncode != 0:
                    failures.append(f"unit {i}: exit {child.returncode}: {text}")
            total_rows = total_lost = 0
            for i in range(UNITS):
                rows, lost = check(directory / f"u{i}.h5", samples)
                total_rows += rows
                total_lost += lost
        finally:
            sim.terminate()
            sim.wait()
    print(f"{UNITS} units x 2 channels at 100 us into HDF5 for {options.seconds:g} s "
          f"({wall:.1f} s wall): {total_rows * 2} samples of {UNITS * samples * 2} expected, "
          f"{total_lost} lost")
    firsts = [r[0] for r in rss if r]
    lasts = [r[-1] for r in rss if r]
    maxima = [max(r) for r in rss if r]
    if firsts:
        print(f"pelmorctl RSS (KiB, {len(rss[0])} samples each, every {options.every:g} s): "
              f"first {min(firsts)}-{max(firsts)}, last {min(lasts)}-{max(lasts)}, "
              f"max {max(maxima)}; largest growth first->last "
              f"{max(r[-1] - r[0] for r in rss if r)} KiB")
        # The largest RSS of all the tools at each sampling, at about ten points of the run.
        samples_taken = min(len(r) for r in rss if r)
        step = max(1, samples_taken // 10)
        series = [f"{(k + 1) * options.every:g}s:{max(r[k] for r in rss if r)}"
                  for k in range(0, samples_taken, step)]
        print("largest RSS over time (KiB): " + " ".join(series))
    for failure in failures:
        print(failure, file=sys.stderr)
    if failures or total_lost:
        sys.exit(1)


if __name__ == "__main__":
    main()
