#!/usr/bin/env python3
"""Streaming 16 units through the Python package against the same recording drained from C++.

Starts a pelmor-sim of its own with 16 units, then, in turns, the C++ client
(pelmor_stream_drain_client) and a Python client (this script with --client): each records
both channels of every unit at the same period, drains every unit at the same pace into blocks
of the same size, checks every sample against the counter pattern, and reports the CPU time of
its own process (library threads included) over the recording. Prints both figures and their
ratio; exits 1 when a sample was lost or wrong.

    python3 bench/python_stream_bench.py --build build [--seconds 15] [--rounds 2]
"""

from __future__ import annotations

import argparse
import json
import os
import resource
import selectors
import statistics
import subprocess
import sys
import time
from pathlib import Path

REPO = Path(__file__).resolve().parents[1]
UNITS = 16


def cpu_seconds() -> float:
    usage = resource.getrusage(resource.RUSAGE_SELF)
    return usage.ru_utime + usage.ru_stime


def python_client(options: argparse.Namespace) -> None:
    """The Python side: pelmor streams served from one loop with poll()."""
    sys.path.insert(0, str(REPO / "python"))
    import numpy as np

    import pelmor

    period_s = options.period_ns / 1e9
    pace = options.pace_ms / 1000
    # The counter pattern twice over, so that any block of up to 4096 samples is one slice.
    ch1 = np.tile(np.arange(4096, dtype=np.uint16), 1 + options.block // 4096 + 1)
    ch2 = (ch1 + 2048) % 4096
    with pelmor.open(library=options.library) as units:
        unit_list = [units.wait_for(i, timeout=20.0) for i in range(options.units)]
        wrong = 0

        def check(block: pelmor.Block) -> int:
            start = block.index % 4096
            stop = start + len(block)
            codes = block.codes
            return int(np.count_nonzero(codes[:, 0] != ch1[start:stop])
                       + np.count_nonzero(codes[:, 1] != ch2[start:stop]))

        before = cpu_seconds()
        streams = [u.stream(channels=(1, 2), period=period_s, interval=pace,
                            block_samples=options.block, copy=False) for u in unit_list]
        end = time.monotonic() + options.seconds
        while time.monotonic() < end:
            for stream in streams:
                block = stream.poll()
                if block is not None:
                    wrong += check(block)
            time.sleep(pace)
        for stream in streams:
            stream.stop()
            for block in stream:
                wrong += check(block)
        cpu = cpu_seconds() - before
        pairs = sum(s.samples for s in streams)
        ended = {s.ended_by.value for s in streams}
    print(json.dumps({"client": "Python", "cpu_s": round(cpu, 4), "pairs": pairs,
                      "wrong": wrong, "ended_by": sorted(ended)}))


def start_simulator(sim: Path, bus: str) -> subprocess.Popen:
    arguments = [str(sim), "run", "--bus-name", bus]
    for i in range(UNITS):
        arguments += ["--unit", str(i)]
    process = subprocess.Popen(arguments, stdout=subprocess.PIPE)
    assert process.stdout is not None
    selector = selectors.DefaultSelector()
    selector.register(process.stdout, selectors.EVENT_READ)
    seen = b""
    deadline = time.monotonic() + 20
    while b"ready\n" not in seen and time.monotonic() < deadline:
        if selector.select(deadline - time.monotonic()):
            chunk = os.read(process.stdout.fileno(), 4096)
            if not chunk:
                break
            seen += chunk
    if b"ready\n" not in seen:
        process.kill()
        sys.exit(f"pelmor-sim did not start: {seen!r}")
    return process


def run_client(command: list, env: dict) -> dict:
    done = subprocess.run(command, env=env, capture_output=True, text=True, timeout=600)
    if done.returncode not in (0, 1) or not done.stdout.strip():
        sys.exit(f"{command[0]} failed ({done.returncode}): {done.stderr.strip()}")
    return json.loads(done.stdout.strip().splitlines()[-1])


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default=str(REPO / "build"))
    parser.add_argument("--seconds", type=float, default=15.0)
    parser.add_argument("--rounds", type=int, default=2)
    parser.add_argument("--period-ns", type=int, default=100_000)
    parser.add_argument("--pace-ms", type=int, default=20)
    parser.add_argument("--block", type=int, default=4096)
    parser.add_argument("--units", type=int, default=UNITS)
    parser.add_argument("--library")
    parser.add_argument("--client", action="store_true", help=argparse.SUPPRESS)
    options = parser.parse_args()
    build = Path(options.build)
    if options.library is None:
        options.library = str(build / "library" / "libpelmordrv.so.0")
    if options.client:
        python_client(options)
        return 0

    shared = ["--seconds", str(options.seconds), "--pace-ms", str(options.pace_ms),
              "--block", str(options.block), "--units", str(options.units)]
    cpp = [str(build / "bench" / "pelmor_stream_drain_client"), "--period-ns",
           str(options.period_ns), *shared]
    python = [sys.executable, __file__, "--client", "--library", options.library,
              "--period-ns", str(options.period_ns), *shared]
    bus = f"pelmor-bench-python.{os.getpid()}"
    env = dict(os.environ, PELMOR_SIM_BUS=bus, PYTHONDONTWRITEBYTECODE="1")
    sim = start_simulator(build / "simulator" / "pelmor-sim", bus)
    results = {"C++": [], "Python": []}
    try:
        for _ in range(options.rounds):
            for name, command in (("C++", cpp), ("Python", python)):
                results[name].append(run_client(command, env))
    finally:
        sim.terminate()
        sim.wait(timeout=20)

    print(f"Streaming {options.units} units, both channels at {options.period_ns / 1000:g} us, "
          f"drained every {options.pace_ms} ms in blocks of up to {options.block} pairs, "
          f"{options.seconds:g} s a run, {options.rounds} run(s) each")
    failed = False
    cpu = {}
    for name, runs in results.items():
        cpu[name] = statistics.median(r["cpu_s"] / options.seconds for r in runs)
        pairs = sum(r["pairs"] for r in runs)
        wrong = sum(r["wrong"] for r in runs)
        failed |= wrong != 0 or any(r["pairs"] == 0 for r in runs)
        print(f"  {name:7} client CPU {cpu[name]:.3f} s per s of recording (median), "
              f"{pairs} pairs, {wrong} wrong")
    ratio = cpu["Python"] / cpu["C++"] if cpu["C++"] > 0 else float("inf")
    print(f"  Python / C++ CPU ratio {ratio:.2f} (goal: 1.3 or less)")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
