"""A pelmor-sim of this test session's own, on a bus name no other session uses, and the
library loaded on it through the package."""

from __future__ import annotations

import os
import selectors
import subprocess
import sys
import threading
import time
from pathlib import Path
from typing import Callable, Iterator, List

import pytest

REPO = Path(__file__).resolve().parents[2]
PACKAGE_DIR = REPO / "python"
if str(PACKAGE_DIR) not in sys.path:
    sys.path.insert(0, str(PACKAGE_DIR))

import pelmor  # noqa: E402

READY_TIMEOUT = 20.0
# Units of the shared simulator: 0 and 1 for reading and recording; tests that unplug a unit
# or arm a fault add one of their own with Simulator.add().
UNITS = ["0", "1"]


def pytest_addoption(parser: pytest.Parser) -> None:
    build = REPO / "build"
    parser.addoption("--pelmor-library", default=str(build / "library" / "libpelmordrv.so.0"))
    parser.addoption("--pelmor-sim", default=str(build / "simulator" / "pelmor-sim"))
    parser.addoption("--build-dir", default=str(build))
    parser.addoption("--pelmorctl", default=str(build / "tools" / "pelmorctl" / "pelmorctl"))


def wait_until(condition: Callable[[], bool], timeout: float = 20.0, what: str = "") -> None:
    """Polls ``condition`` until it holds; fails the test after ``timeout`` seconds."""
    deadline = time.monotonic() + timeout
    while not condition():
        if time.monotonic() > deadline:
            pytest.fail(f"timed out waiting for {what or condition}")
        time.sleep(0.005)


class WhenThen(threading.Thread):
    """Beside the test's own thread: waits until ``condition`` holds (bounded), then runs
    ``action`` whatever happened, so that a blocking call in the test always ends.
    ``met`` says whether the condition was seen."""

    def __init__(self, condition: Callable[[], bool], action: Callable[[], object],
                 timeout: float = 20.0) -> None:
        super().__init__()
        self.condition, self.action, self.timeout = condition, action, timeout
        self.met = False

    def run(self) -> None:
        deadline = time.monotonic() + self.timeout
        while not self.met and time.monotonic() < deadline:
            self.met = bool(self.condition())
            time.sleep(0.005)
        self.action()


class Simulator:
    """A running pelmor-sim and its control commands."""

    def __init__(self, executable: str, bus: str, units: List[str]) -> None:
        self.executable = executable
        self.bus = bus
        arguments = [executable, "run", "--bus-name", bus]
        for unit in units:
            arguments += ["--unit", unit]
        self.process = subprocess.Popen(arguments, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self._wait_ready()

    def _wait_ready(self) -> None:
        assert self.process.stdout is not None
        selector = selectors.DefaultSelector()
        selector.register(self.process.stdout, selectors.EVENT_READ)
        deadline = time.monotonic() + READY_TIMEOUT
        seen = b""
        while b"ready\n" not in seen:
            left = deadline - time.monotonic()
            if left <= 0 or not selector.select(left):
                break
            chunk = os.read(self.process.stdout.fileno(), 4096)
            if not chunk:
                break
            seen += chunk
        selector.close()
        if b"ready\n" not in seen:
            self.stop()
            pytest.fail(f"pelmor-sim did not become ready: {seen!r}")

    def ctl(self, *command: str, check: bool = True) -> str:
        done = subprocess.run(
            [self.executable, "ctl", "--bus-name", self.bus, *command],
            capture_output=True, text=True, timeout=30,
        )
        if check and done.returncode != 0:
            pytest.fail(f"pelmor-sim ctl {' '.join(command)}: {done.stderr.strip()}")
        return done.stdout

    def add(self, device_id: int) -> str:
        """A new plugged unit with that ID; answers its label."""
        return self.ctl("add", str(device_id)).strip()

    def unit_line(self, label: str) -> str:
        for line in self.ctl("list").splitlines():
            if line.split()[0] == label:
                return line
        return ""

    def stop(self) -> None:
        if self.process.poll() is None:
            self.process.terminate()
            self.process.wait(timeout=20)


@pytest.fixture(scope="session")
def library_path(request: pytest.FixtureRequest) -> str:
    return request.config.getoption("--pelmor-library")


@pytest.fixture(scope="session")
def sim(request: pytest.FixtureRequest) -> Iterator[Simulator]:
    bus = f"pelmor-pytest.{os.getpid()}"
    simulator = Simulator(request.config.getoption("--pelmor-sim"), bus, UNITS)
    # The library reads the bus name when it is loaded; child interpreters inherit it.
    os.environ["PELMOR_SIM_BUS"] = bus
    yield simulator
    simulator.stop()


@pytest.fixture(scope="session")
def units(sim: Simulator, library_path: str) -> Iterator[pelmor.Units]:
    with pelmor.open(library=library_path) as session:
        for device_id in (0, 1):
            session.wait_for(device_id, timeout=20.0)
        yield session


@pytest.fixture(scope="session")
def pelmorctl(request: pytest.FixtureRequest) -> str:
    path = request.config.getoption("--pelmorctl")
    if not os.access(path, os.X_OK):
        pytest.skip(f"no pelmorctl at {path} (built without the tools)")
    return path


@pytest.fixture(scope="session")
def child_env(sim: Simulator) -> dict:
    """The environment of a fresh interpreter that imports the package from the source tree."""
    return child_environment(sim.bus)


def child_environment(bus: str) -> dict:
    """This environment, with the package importable from the source tree and the simulator
    bus ``bus``."""
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join(filter(None, [str(PACKAGE_DIR), env.get("PYTHONPATH")]))
    env["PELMOR_SIM_BUS"] = bus
    return env
