"""Starting pelmor-sim, pelmor-iiod and libiio's clients as processes, and checking what they read.

Shared by tests/iiod/network_faults_test.py (which sits beside it) and bench/iiod_stream_bench.py
(which puts this folder on sys.path). Every start takes a `prefix` (e.g. ["ip", "netns", "exec",
NS]) to run the program inside a network namespace.
"""

from __future__ import annotations

import os
import selectors
import subprocess
import time
from pathlib import Path
from typing import IO, Sequence

# The simulator's counter pattern repeats every 4096 sample pairs: CH1 counts 0 ... 4095, CH2
# runs 2048 codes ahead. One period as the wire carries it (16-bit little-endian words).
_PERIOD_PAIRS = 4096
_PERIOD = b"".join(
    (i & 0xFFF).to_bytes(2, "little") + ((i + 2048) & 0xFFF).to_bytes(2, "little")
    for i in range(_PERIOD_PAIRS))


def read_until(process: subprocess.Popen, marker: bytes, seconds: float) -> bytes:
    """What the process writes to its stdout until `marker` shows, it ends, or `seconds` pass."""
    assert process.stdout is not None
    selector = selectors.DefaultSelector()
    selector.register(process.stdout, selectors.EVENT_READ)
    seen = b""
    deadline = time.monotonic() + seconds
    try:
        while marker not in seen:
            left = deadline - time.monotonic()
            if left <= 0 or not selector.select(left):
                break
            chunk = os.read(process.stdout.fileno(), 4096)
            if not chunk:
                break
            seen += chunk
    finally:
        selector.close()
    return seen


def counter_pattern_problem(path: Path, samples: int) -> str:
    """'' when the file holds exactly `samples` pairs of the counter pattern (both channels, from
    sample 0), else what is wrong."""
    data = path.read_bytes()
    if len(data) % 4:
        return f"{len(data)} bytes: not whole pairs"
    if len(data) != 4 * samples:
        return f"{len(data) // 4} pairs instead of {samples}"
    period = len(_PERIOD)
    wrong = 0
    first = None
    for start in range(0, len(data), period):
        chunk = data[start:start + period]
        if chunk == _PERIOD[:len(chunk)]:
            continue
        for at in range(0, len(chunk), 4):
            if chunk[at:at + 4] != _PERIOD[at:at + 4]:
                wrong += 1
                if first is None:
                    first = (start + at) // 4, chunk[at:at + 4]
    if first is None:
        return ""
    index, pair = first
    return (f"{wrong} pairs wrong, first at {index}: ({int.from_bytes(pair[:2], 'little')}, "
            f"{int.from_bytes(pair[2:], 'little')})")


def start_sim(sim: str, bus: str, units: Sequence[int], env: dict[str, str],
              prefix: Sequence[str] = ()) -> subprocess.Popen:
    """pelmor-sim serving `units` (device IDs) on `bus`, once it says it is ready. The caller stops
    it (stop()), also when this raises."""
    argv = [*prefix, sim, "run", "--bus-name", bus]
    for unit in units:
        argv += ["--unit", str(unit)]
    process = subprocess.Popen(argv, stdout=subprocess.PIPE, env=env)
    if b"ready\n" not in read_until(process, b"ready\n", 20):
        stop([process])
        raise RuntimeError("pelmor-sim did not start")
    return process


def start_iiod(iiod: str, args: Sequence[str], env: dict[str, str], stderr: int | IO,
               prefix: Sequence[str] = ()) -> tuple[subprocess.Popen, str]:
    """pelmor-iiod with `args` (give it `--listen ADDR:0`) and the HOST:PORT it says it listens on."""
    process = subprocess.Popen([*prefix, iiod, *args], stdout=subprocess.PIPE, stderr=stderr,
                               env=env)
    first = read_until(process, b"\n", 20).decode(errors="replace")
    if not first.startswith("listening on "):
        stop([process])
        raise RuntimeError(f"pelmor-iiod did not start: {first!r}")
    return process, first.split()[2]


def iio_attr_argv(uri: str, unit: int, name: str, value: str | None = None,
                  prefix: Sequence[str] = ()) -> list[str]:
    """iio_attr reading (or writing `value` to) a device attribute of unit `unit`."""
    argv = [*prefix, "iio_attr", "-u", uri, "-d", f"pelmor-q8-{unit}", name]
    if value is not None:
        argv.append(value)
    return argv


def start_readdev(uri: str, unit: int, samples: int, out: IO, stderr: int | IO, buffer: int = 4096,
                  timeout_ms: int | None = None, prefix: Sequence[str] = (),
                  env: dict[str, str] | None = None) -> subprocess.Popen:
    """iio_readdev reading `samples` pairs of both channels of unit `unit` into `out`."""
    argv = [*prefix, "iio_readdev", "-u", uri, "-b", str(buffer), "-s", str(samples)]
    if timeout_ms is not None:
        argv += ["-T", str(timeout_ms)]
    argv += [f"pelmor-q8-{unit}", "voltage0", "voltage1"]
    return subprocess.Popen(argv, stdout=out, stderr=stderr, env=env)


def stop(processes: Sequence[subprocess.Popen | None], seconds: float = 10) -> None:
    """Ends the processes still running, the last started first: SIGTERM, then SIGKILL."""
    for process in reversed(processes):
        if process is None or process.poll() is not None:
            continue
        process.terminate()
        try:
            process.wait(timeout=seconds)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()
