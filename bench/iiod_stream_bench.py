#!/usr/bin/env python3
"""pelmor-iiod streaming 16 units to 16 iio_readdev over loopback, against a local C++ client.

Starts a pelmor-sim of its own with 16 units and a pelmor-iiod on a free loopback port, then,
in the same run, one `iio_readdev` per unit reading both channels at the given period for the
given time. Every sample each client writes is checked against the simulator's counter pattern
(0 lost, repeated or reordered), and the server's CPU time over the streaming is read from
/proc/PID/stat. Afterwards the local C++ client (pelmor_stream_drain_client) drains the same 16
recordings from the same simulator for the same time. Prints both CPU figures and their ratio;
exits 1 when a sample was lost or wrong, or a client failed.

    python3 bench/iiod_stream_bench.py --build build [--seconds 20]
    PELMOR_IIOD_BENCH_SECONDS=600 make bench      # the long run
"""

from __future__ import annotations

import argparse
import json
import os
import signal
import subprocess
import sys
import tempfile
import time
from pathlib import Path

REPO = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(REPO / "tests" / "iiod"))

from iiod_harness import (counter_pattern_problem, iio_attr_argv, start_iiod,  # noqa: E402
                          start_readdev, start_sim, stop)

UNITS = 16
TICKS = os.sysconf("SC_CLK_TCK")


def process_cpu_seconds(pid: int) -> float:
    """User + system time of a running process, its threads included."""
    fields = Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICKS  # utime, stime


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default=str(REPO / "build"))
    parser.add_argument("--seconds", type=float,
                        default=float(os.environ.get("PELMOR_IIOD_BENCH_SECONDS", "20")))
    parser.add_argument("--period-ns", type=int, default=100_000)
    parser.add_argument("--buffer", type=int, default=4096, help="iio_readdev -b, in samples")
    parser.add_argument("--units", type=int, default=UNITS)
    options = parser.parse_args()
    # Stopped from outside, it still ends its simulator, server and clients (the finally below).
    signal.signal(signal.SIGTERM, lambda *_: sys.exit("iiod_stream_bench: stopped"))
    build = Path(options.build)
    frequency = round(1e9 / options.period_ns)
    samples = int(options.seconds * frequency)
    bus = f"pelmor-bench-iiod.{os.getpid()}"
    env = dict(os.environ, PELMOR_SIM_BUS=bus)

    sim = None
    server = None
    readers: list[subprocess.Popen] = []
    failed = False
    try:
        try:
            sim = start_sim(str(build / "simulator" / "pelmor-sim"), bus, range(options.units), env)
            server, address = start_iiod(str(build / "tools" / "pelmor-iiod" / "pelmor-iiod"),
                                         ["--listen", "127.0.0.1:0"], env, subprocess.DEVNULL)
        except RuntimeError as e:
            sys.exit(str(e))
        uri = "ip:" + address
        for i in range(options.units):
            subprocess.run(iio_attr_argv(uri, i, "sampling_frequency", str(frequency)),
                           check=True, capture_output=True, timeout=30)

        with tempfile.TemporaryDirectory(prefix="pelmor-iiod-bench.") as tmp:
            outputs = [Path(tmp) / f"unit{i}.bin" for i in range(options.units)]
            cpu_before = process_cpu_seconds(server.pid)
            started = time.monotonic()
            for i, path in enumerate(outputs):
                with open(path, "wb") as out:
                    readers.append(start_readdev(uri, i, samples, out, subprocess.PIPE,
                                                 buffer=options.buffer, env=env))
            limit = started + options.seconds * 2 + 60
            for i, reader in enumerate(readers):
                try:
                    _, err = reader.communicate(timeout=max(1.0, limit - time.monotonic()))
                except subprocess.TimeoutExpired:
                    reader.kill()
                    _, err = reader.communicate()
                    print(f"  unit {i}: iio_readdev did not finish in time", file=sys.stderr)
                    failed = True
                    continue
                if reader.returncode != 0:
                    print(f"  unit {i}: iio_readdev failed ({reader.returncode}): "
                          f"{err.decode(errors='replace').strip()}", file=sys.stderr)
                    failed = True
            elapsed = time.monotonic() - started
            server_cpu = process_cpu_seconds(server.pid) - cpu_before
            problems = {i: counter_pattern_problem(p, samples) for i, p in enumerate(outputs)}
        wrong = {i: p for i, p in problems.items() if p}
        for i, problem in wrong.items():
            print(f"  unit {i}: {problem}", file=sys.stderr)
        failed |= bool(wrong)

        drain = subprocess.run(
            [str(build / "bench" / "pelmor_stream_drain_client"), "--seconds",
             str(options.seconds), "--period-ns", str(options.period_ns), "--units",
             str(options.units)], env=env, capture_output=True, text=True,
            timeout=options.seconds * 2 + 60)
        if drain.returncode not in (0, 1) or not drain.stdout.strip():
            sys.exit(f"pelmor_stream_drain_client failed ({drain.returncode}): {drain.stderr}")
        local = json.loads(drain.stdout.strip().splitlines()[-1])
        failed |= local.get("wrong", 0) != 0
    finally:
        stop([sim, server, *readers], seconds=20)

    print(f"pelmor-iiod: {options.units} units x 2 channels at {options.period_ns / 1000:g} us, "
          f"one iio_readdev each (-b {options.buffer}) over loopback, {samples} samples each "
          f"({elapsed:.1f} s)")
    print(f"  samples lost, repeated or reordered: {'none' if not wrong else len(wrong)}"
          f"{' (a client failed)' if failed and not wrong else ''}")
    server_rate = server_cpu / options.seconds
    local_rate = local["cpu_s"] / options.seconds
    print(f"  pelmor-iiod CPU           {server_rate:.3f} s per s of recording")
    print(f"  local C++ client CPU      {local_rate:.3f} s per s of recording "
          f"({local['pairs']} pairs, {local['wrong']} wrong)")
    ratio = server_rate / local_rate if local_rate > 0 else float("inf")
    print(f"  pelmor-iiod / local client CPU ratio {ratio:.2f} (goal: 1.5 or less)")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
