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
import selectors
import signal
import subprocess
import sys
import tempfile
import time
from pathlib import Path

REPO = Path(__file__).resolve().parents[1]
UNITS = 16
TICKS = os.sysconf("SC_CLK_TCK")


def process_cpu_seconds(pid: int) -> float:
    """User + system time of a running process, its threads included."""
    fields = Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICKS  # utime, stime


def read_until(process: subprocess.Popen, marker: bytes, seconds: float) -> bytes:
    assert process.stdout is not None
    selector = selectors.DefaultSelector()
    selector.register(process.stdout, selectors.EVENT_READ)
    seen = b""
    deadline = time.monotonic() + seconds
    while marker not in seen and time.monotonic() < deadline:
        if selector.select(max(0.0, deadline - time.monotonic())):
            chunk = os.read(process.stdout.fileno(), 4096)
            if not chunk:
                break
            seen += chunk
    selector.close()
    return seen


def check_counter_pattern(path: Path, samples: int) -> str:
    """'' when the file holds exactly `samples` pairs of the counter pattern, else what is wrong."""
    import numpy as np

    data = np.fromfile(path, dtype="<u2")
    if data.size != 2 * samples:
        return f"{data.size // 2} pairs instead of {samples}"
    index = np.arange(samples, dtype=np.int64)
    ch1 = data[0::2].astype(np.int64)
    ch2 = data[1::2].astype(np.int64)
    bad = np.nonzero((ch1 != (index & 0xFFF)) | (ch2 != ((index + 2048) & 0xFFF)))[0]
    if bad.size:
        i = int(bad[0])
        return f"{bad.size} pairs wrong, first at {i}: ({ch1[i]}, {ch2[i]})"
    return ""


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

    sim_args = [str(build / "simulator" / "pelmor-sim"), "run", "--bus-name", bus]
    for i in range(options.units):
        sim_args += ["--unit", str(i)]
    sim = subprocess.Popen(sim_args, stdout=subprocess.PIPE, env=env)
    server = None
    readers: list[subprocess.Popen] = []
    failed = False
    try:
        if b"ready\n" not in read_until(sim, b"ready\n", 20):
            sys.exit("pelmor-sim did not start")
        server = subprocess.Popen([str(build / "tools" / "pelmor-iiod" / "pelmor-iiod"),
                                   "--listen", "127.0.0.1:0"],
                                  stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=env)
        first = read_until(server, b"\n", 20).decode(errors="replace")
        if not first.startswith("listening on "):
            sys.exit(f"pelmor-iiod did not start: {first!r}")
        uri = "ip:" + first.split()[2]
        for i in range(options.units):
            subprocess.run(["iio_attr", "-u", uri, "-d", f"pelmor-q8-{i}", "sampling_frequency",
                            str(frequency)], check=True, capture_output=True, timeout=30)

        with tempfile.TemporaryDirectory(prefix="pelmor-iiod-bench.") as tmp:
            outputs = [Path(tmp) / f"unit{i}.bin" for i in range(options.units)]
            cpu_before = process_cpu_seconds(server.pid)
            started = time.monotonic()
            for i, path in enumerate(outputs):
                with open(path, "wb") as out:
                    readers.append(subprocess.Popen(
                        ["iio_readdev", "-u", uri, "-b", str(options.buffer), "-s", str(samples),
                         f"pelmor-q8-{i}", "voltage0", "voltage1"],
                        stdout=out, stderr=subprocess.PIPE, env=env))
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
            problems = {i: check_counter_pattern(p, samples) for i, p in enumerate(outputs)}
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
        for reader in readers:
            if reader.poll() is None:
                reader.kill()
                reader.wait()
        for process in (server, sim):
            if process is not None and process.poll() is None:
                process.terminate()
                try:
                    process.wait(timeout=20)
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.wait()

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
