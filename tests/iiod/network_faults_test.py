#!/usr/bin/env python3
"""pelmor-iiod across a slow, lossy link that also goes down, between two network namespaces.

The test makes two network namespaces of its own: the server side (pelmor-sim and pelmor-iiod)
and the client side (iio_readdev). They are joined by a tap device in each, wired through a
vde_switch hub (server side) and a vde wirefilter (client side) that delays every frame by
--delay-ms and drops --loss-percent of them in both directions. Then:

1. a stream of 4 units over the link for --seconds (both channels at 100 us) arrives complete,
   sample by sample the simulator's counter pattern;
2. with two units streaming over the link and one on loopback inside the server namespace, the
   link goes down for --outage-seconds: the server finds the dead connections by itself while
   the link is still down (data unacknowledged for its --stall-timeout) and stops their
   recordings, the link clients' reads end with an error, the loopback client reads on to its
   end complete, and once the link is back a new client over it records the same unit again.

Skipped (exit 77) when it cannot make namespaces (not root, no `ip netns`, no tap devices) or
lacks vde_switch, wirefilter or iio_readdev.

    network_faults_test.py --sim PATH --iiod PATH [--seconds 60]
"""

from __future__ import annotations

import argparse
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
from pathlib import Path

from iiod_harness import (counter_pattern_problem, iio_attr_argv, start_iiod, start_readdev,
                          start_sim, stop)

SKIP = 77
FREQUENCY = 10_000
SERVER_ADDRESS = "10.231.0.1"
CLIENT_ADDRESS = "10.231.0.2"


class Failure(Exception):
    pass


def skip(why: str) -> None:
    print(f"SKIP: {why}")
    sys.exit(SKIP)


def run(*argv: str, check: bool = True, timeout: float = 30) -> subprocess.CompletedProcess:
    done = subprocess.run(argv, capture_output=True, text=True, timeout=timeout)
    if check and done.returncode != 0:
        raise Failure(f"{' '.join(argv)} failed ({done.returncode}): {done.stderr.strip()}")
    return done


def wait_for(what: str, condition, seconds: float, step: float = 0.1):
    deadline = time.monotonic() + seconds
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > deadline:
            raise Failure(f"{what}: not within {seconds:g} s")
        time.sleep(step)


class Network:
    """Two namespaces joined through a delaying, lossy vde link; everything goes at close()."""

    def __init__(self, work: Path, delay_ms: int, loss_percent: float):
        tag = f"{os.getpid()}"
        self.server = f"pelmor-iiod-s{tag}"
        self.client = f"pelmor-iiod-c{tag}"
        self.work = work
        self.processes: list[subprocess.Popen] = []
        self.switch_pidfile = work / "vde_switch.pid"
        made = []
        try:
            for ns in (self.server, self.client):
                run("ip", "netns", "add", ns)
                made.append(ns)
                run("ip", "-n", ns, "link", "set", "lo", "up")
        except Failure as e:
            self.namespaces = made
            self.close()
            skip(f"cannot make network namespaces here: {e}")
        self.namespaces = made
        try:
            run("ip", "-n", self.server, "tuntap", "add", "dev", "tapS", "mode", "tap")
            run("ip", "-n", self.client, "tuntap", "add", "dev", "tapC", "mode", "tap")
        except Failure as e:
            self.close()
            skip(f"cannot make tap devices here: {e}")
        for ns, dev, address in ((self.server, "tapS", SERVER_ADDRESS),
                                 (self.client, "tapC", CLIENT_ADDRESS)):
            run("ip", "-n", ns, "addr", "add", f"{address}/24", "dev", dev)
            run("ip", "-n", ns, "link", "set", dev, "up")
        switch = work / "switch"
        with open(work / "vde_switch.log", "wb") as log:
            subprocess.run(["ip", "netns", "exec", self.server, "vde_switch", "--daemon", "--hub",
                            "--tap", "tapS", "--sock", str(switch), "--pidfile",
                            str(self.switch_pidfile)],
                           stdin=subprocess.DEVNULL, stdout=log, stderr=log, check=True, timeout=30)
        wait_for("vde_switch's socket", lambda: (switch / "ctl").exists(), 10)
        # The wirefilter reads its console from stdin: a pipe that stays open keeps it running.
        log = open(work / "wirefilter.log", "wb")
        self.filter = subprocess.Popen(
            ["ip", "netns", "exec", self.client, "wirefilter", "-v", f"{switch}:tap://tapC",
             "-d", str(delay_ms), "-l", str(loss_percent)],
            stdin=subprocess.PIPE, stdout=log, stderr=log, start_new_session=True)
        log.close()
        self.processes.append(self.filter)

    def reaches(self, port: str) -> bool:
        """True when a TCP connection from the client side to the server's port goes through."""
        return run("ip", "netns", "exec", self.client, "timeout", "2", "bash", "-c",
                   f"exec 3<>/dev/tcp/{SERVER_ADDRESS}/{port}", check=False).returncode == 0

    def exec(self, ns: str, argv: list[str]) -> list[str]:
        return ["ip", "netns", "exec", ns, *argv]

    def link(self, up: bool) -> None:
        run("ip", "-n", self.client, "link", "set", "tapC", "up" if up else "down")

    def close(self) -> None:
        stop(getattr(self, "processes", []))
        pidfile = getattr(self, "switch_pidfile", None)
        if pidfile is not None and pidfile.exists():
            try:
                os.kill(int(pidfile.read_text().strip()), 15)
            except (ValueError, ProcessLookupError):
                pass
        for ns in getattr(self, "namespaces", []):
            subprocess.run(["ip", "netns", "del", ns], capture_output=True, timeout=30)


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--sim", required=True)
    parser.add_argument("--iiod", required=True)
    parser.add_argument("--seconds", type=float, default=60, help="the 4-unit stream")
    parser.add_argument("--outage-seconds", type=float, default=5)
    parser.add_argument("--delay-ms", type=int, default=10)
    parser.add_argument("--loss-percent", type=float, default=0.5)
    parser.add_argument("--stall-timeout-ms", type=int, default=2000)
    options = parser.parse_args()

    if os.geteuid() != 0:
        skip("network namespaces need root")
    for tool in ("ip", "vde_switch", "wirefilter", "iio_readdev", "iio_attr", "bash", "timeout"):
        if shutil.which(tool) is None:
            skip(f"{tool} is not installed")

    # Stopped from outside (a time-out), it still takes its namespaces and processes down.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit("network_faults_test: stopped"))
    work = Path(tempfile.mkdtemp(prefix="pelmor-iiod-netfaults."))
    net = Network(work, options.delay_ms, options.loss_percent)
    try:
        return scenario(net, work, options)
    except Failure as e:
        print(f"FAIL: {e}")
        for log in sorted(work.glob("*.log")):
            print(f"--- {log.name}\n{log.read_text(errors='replace')[-4000:]}")
        return 1
    finally:
        net.close()
        shutil.rmtree(work, ignore_errors=True)


def scenario(net: Network, work: Path, options: argparse.Namespace) -> int:
    bus = f"pelmor-iiod-netfaults.{os.getpid()}"
    env = dict(os.environ, PELMOR_SIM_BUS=bus)
    try:
        net.processes.append(start_sim(options.sim, bus, range(5), env, net.exec(net.server, [])))
        with open(work / "pelmor-iiod.log", "wb") as server_log:
            server, address = start_iiod(
                options.iiod, ["--listen", "0.0.0.0:0", "--allow", "10.231.0.0/24", "--allow",
                               "127.0.0.0/8", "--stall-timeout", str(options.stall_timeout_ms)],
                env, server_log, net.exec(net.server, []))
    except RuntimeError as e:
        raise Failure(str(e)) from None
    net.processes.append(server)
    port = address.rsplit(":", 1)[1]
    over_link = f"ip:{SERVER_ADDRESS}:{port}"
    local = f"ip:127.0.0.1:{port}"
    wait_for("the link to carry a connection", lambda: net.reaches(port), 30, step=0.5)

    def attr(unit: int, name: str, value: str | None = None) -> str:
        argv = iio_attr_argv(local, unit, name, value, net.exec(net.server, []))
        return run(*argv).stdout.strip()

    for unit in range(5):
        attr(unit, "sampling_frequency", str(FREQUENCY))

    def readdev(ns: str, uri: str, unit: int, samples: int, name: str,
                timeout_ms: int | None = None) -> tuple[subprocess.Popen, Path]:
        path = work / f"{name}.bin"
        with open(path, "wb") as out, open(work / f"{name}.log", "wb") as err:
            p = start_readdev(uri, unit, samples, out, err, timeout_ms=timeout_ms,
                              prefix=net.exec(ns, []))
        net.processes.append(p)
        return p, path

    def finish(p: subprocess.Popen, seconds: float, what: str) -> int:
        try:
            return p.wait(timeout=seconds)
        except subprocess.TimeoutExpired:
            raise Failure(f"{what} did not end within {seconds:g} s") from None

    # 1. Four units over the slow, lossy link arrive complete.
    samples = int(options.seconds * FREQUENCY)
    streams = [readdev(net.client, over_link, unit, samples, f"link{unit}") for unit in range(4)]
    for unit, (p, path) in enumerate(streams):
        if finish(p, options.seconds * 2 + 60, f"iio_readdev of unit {unit}") != 0:
            raise Failure(f"iio_readdev of unit {unit} over the link failed")
        problem = counter_pattern_problem(path, samples)
        if problem:
            raise Failure(f"unit {unit} over the link: {problem}")
    print(f"ok: 4 units x {samples} samples over a {options.delay_ms} ms, "
          f"{options.loss_percent:g} % loss link arrived complete")
    for unit in range(4):
        wait_for(f"unit {unit} to stop after its buffer closed",
                 lambda u=unit: attr(u, "recording_state") in ("idle", "ended"), 20)

    # 2. The link goes down: its clients end with an error, their recordings stop, the
    # loopback client inside the server namespace reads on.
    outage = options.outage_seconds
    local_samples = int((outage + 25) * FREQUENCY)
    kept, kept_path = readdev(net.server, local, 4, local_samples, "loopback4")
    cut = [readdev(net.client, over_link, unit, 10 * local_samples, f"cut{unit}", 2000)
           for unit in (0, 1)]
    for unit, (_, path) in zip((0, 1), cut):
        wait_for(f"samples of unit {unit} over the link", lambda pa=path: pa.stat().st_size > 0,
                 30)
    net.link(False)
    time.sleep(outage)  # the outage itself: nothing to wait on
    for unit in (0, 1):
        # Still down: the server finds the connection dead by itself, within its stall time-out
        # of unacknowledged data (plus a retransmission), long before the send buffer fills.
        wait_for(f"pelmor-iiod to stop unit {unit}'s recording over the dead link",
                 lambda u=unit: attr(u, "recording_state") in ("idle", "ended"), 60, step=0.5)
        reason = attr(unit, "end_reason")
        if "nothing acknowledged" not in reason:
            raise Failure(f"unit {unit}'s recording ended for another reason: {reason!r}")
    net.link(True)
    for unit, (p, path) in zip((0, 1), cut):
        # iio_readdev exits 0 after a failed refill: the error is its message and the short
        # output, which must still be the counter pattern as far as it goes.
        finish(p, 60, f"iio_readdev of unit {unit} after the outage")
        said = (work / f"cut{unit}.log").read_text(errors="replace")
        if "Unable to refill buffer" not in said:
            raise Failure(f"iio_readdev of unit {unit} ended without an error: {said!r}")
        got = path.stat().st_size // 4
        if got >= 10 * local_samples:
            raise Failure(f"iio_readdev of unit {unit} read everything through the outage")
        problem = counter_pattern_problem(path, got)
        if problem:
            raise Failure(f"unit {unit} before the outage: {problem}")
    if finish(kept, local_samples / FREQUENCY + 60, "the loopback client") != 0:
        raise Failure("the loopback client failed during the outage")
    problem = counter_pattern_problem(kept_path, local_samples)
    if problem:
        raise Failure(f"the loopback client during the outage: {problem}")
    print(f"ok: a {outage:g} s outage ended the link clients with an error, stopped their "
          f"recordings ({attr(0, 'end_reason')}); the loopback client read on complete")

    # 3. Back up, the link serves a new recording of the same unit.
    wait_for("the link to carry a connection again", lambda: net.reaches(port), 30, step=0.5)
    again, again_path = readdev(net.client, over_link, 0, FREQUENCY, "again0")
    if finish(again, 60, "iio_readdev after the link came back") != 0:
        raise Failure("iio_readdev over the link after it came back failed")
    problem = counter_pattern_problem(again_path, FREQUENCY)
    if problem:
        raise Failure(f"the recording after the outage: {problem}")
    print("ok: the link serves a new recording after the outage")
    return 0


if __name__ == "__main__":
    sys.exit(main())
