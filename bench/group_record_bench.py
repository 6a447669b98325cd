#!/usr/bin/env python3
"""A group of 16 simulated units on one clock output, recorded by pelmorctl, beside the same
16 units recorded one by one: the samples' alignment and the client's CPU per unit.

The group: every unit's external clock input wired to unit 0's D1, every unit fed the same
time-based signal, `pelmorctl record 0,...,15 --shared-clock 0 --period 100us -o group.h5`.
Every row of the file must hold one code in all 32 columns, and each row's code must follow the
row before by one tick: the misaligned and lost samples are counted, not sampled.

The singles: 16 `pelmorctl record ID --period 100us -o ID.csv` at once, each on its own
internal clock. Client CPU (user + system of the pelmorctl processes) per unit, and the ratio.

--seconds (default 5; the full proof is 600) sets the length of both runs.
"""

from __future__ import annotations

import argparse
import os
import resource
import subprocess
import sys
import tempfile
import time
from pathlib import Path

UNITS = 16
PERIOD_NS = 100_000
SIGNAL = "clock,tick-ns=100000"


def start_sim(sim: Path, bus: str) -> subprocess.Popen:
    arguments = [str(sim), "run", "--bus-name", bus]
    for i in range(UNITS):
        arguments += ["--unit", f"{i}:{SIGNAL}:{SIGNAL}"]
    arguments += ["--wire-clock", "0:" + ",".join(str(i) for i in range(UNITS))]
    process = subprocess.Popen(arguments, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    assert process.stdout is not None
    if process.stdout.readline() != b"ready\n":
        raise SystemExit("pelmor-sim did not start")
    return process


def run_children(commands, env) -> float:
    """Runs the commands at once to their ends; their user + system CPU seconds in all."""
    children = [subprocess.Popen(c, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
                for c in commands]
    cpu = 0.0
    for child in children:
        _, status, usage = os.wait4(child.pid, 0)
        child.returncode = os.waitstatus_to_exitcode(status)
        cpu += usage.ru_utime + usage.ru_stime
        if child.returncode != 0:
            assert child.stderr is not None
            raise SystemExit(f"{child.args[:3]} failed: {child.stderr.read().decode()}")
    return cpu


def check_alignment(path: Path) -> tuple[int, int, int]:
    """(rows, misaligned rows, rows that do not follow the row before)."""
    import h5py
    import numpy as np
    misaligned = lost = 0
    with h5py.File(path, "r") as f:
        codes = f["codes"]
        rows = codes.shape[0]
        previous = None
        for start in range(0, rows, 1 << 18):
            block = codes[start:start + (1 << 18)].astype(np.int32)
            misaligned += int((block != block[:, :1]).any(axis=1).sum())
            first = block[:, 0]
            if previous is not None:
                first = np.concatenate(([previous], first))
            lost += int(((np.diff(first) % 4096) != 1).sum())
            previous = block[-1, 0]
    return rows, misaligned, lost


def main() -> None:
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default="build")
    parser.add_argument("--seconds", type=float, default=5.0)
    options = parser.parse_args()
    build = Path(options.build).resolve()
    ctl = build / "tools" / "pelmorctl" / "pelmorctl"
    samples = int(options.seconds * 1e9 / PERIOD_NS)
    with tempfile.TemporaryDirectory(prefix="pelmor-group-bench.") as scratch:
        bus = f"pelmor-group-bench.{os.getpid()}"
        sim = start_sim(build / "simulator" / "pelmor-sim", bus)
        env = dict(os.environ, PELMOR_SIM_BUS=bus)
        try:
            group_file = Path(scratch) / "group.h5"
            ids = ",".join(str(i) for i in range(UNITS))
            began = time.monotonic()
            group_cpu = run_children([[str(ctl), "record", ids, "--shared-clock", "0",
                                       "--period", "100us", "-o", str(group_file),
                                       "--samples", str(samples)]], env)
            group_wall = time.monotonic() - began
            rows, misaligned, lost = check_alignment(group_file)
            single_cpu = run_children([[str(ctl), "record", str(i), "--period", "100us", "-o",
                                        str(Path(scratch) / f"{i}.csv"), "--samples",
                                        str(samples)] for i in range(UNITS)], env)
        finally:
            sim.terminate()
            sim.wait()
    per_unit_group = group_cpu / UNITS
    per_unit_single = single_cpu / UNITS
    print(f"group of {UNITS} units x 2 channels at 100 us for {options.seconds:g} s "
          f"({group_wall:.1f} s wall): {rows} rows, {rows * UNITS * 2} samples, "
          f"{misaligned} misaligned rows, {lost} rows lost or repeated, "
          f"expected {samples} rows")
    print(f"client CPU per unit: group {per_unit_group * 1000:.1f} ms, singles "
          f"{per_unit_single * 1000:.1f} ms, ratio {per_unit_group / per_unit_single:.2f}")
    if rows != samples or misaligned or lost:
        sys.exit(1)


if __name__ == "__main__":
    main()
