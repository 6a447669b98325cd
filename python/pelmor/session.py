"""The library session: PELMOR_Load ... PELMOR_Unload."""

from __future__ import annotations

import atexit
import os
import time
import weakref
from typing import TYPE_CHECKING, Dict, List, Optional, Union

from . import _arguments as args
from . import _library
from ._calls import timeout_seconds
from ._loop import Closing
from .errors import NoUnit
from .unit import CLOCK_OUTPUT_NS, SAMPLE_PERIOD_NS, Period, Unit

if TYPE_CHECKING:
    from ._acquisition import Acquisition

_open_session: Optional["weakref.ReferenceType[Units]"] = None


def current() -> Optional["Units"]:
    """The session that is open in this process, or None."""
    units = _open_session() if _open_session is not None else None
    return None if units is None or units.closed else units


class Units(Closing):
    """The units that the library sees, real and simulated. Made by ``pelmor.open()``; use it
    as a context manager, or call ``close()``. Only one session can be open in a process:
    the library is one per process."""

    def __init__(self, library: Union[str, os.PathLike, None] = None) -> None:
        global _open_session
        if current() is not None:
            raise RuntimeError("a pelmor session is already open in this process; close it first")
        self._lib = _library.load(library)
        #: The file name that the library was loaded from.
        self.library_path: str = self._lib._name
        self._closed = False
        self._running: "weakref.WeakSet[Acquisition]" = weakref.WeakSet()
        self._units: Dict[int, Unit] = {}
        self._lib.PELMOR_Load()
        _open_session = weakref.ref(self)
        # A script that ends without closing still stops the units it started.
        atexit.register(_close_at_exit, _open_session)

    def close(self) -> None:
        """Stops every recording this session started and unloads the library. A call that
        timed out and still runs in the library is waited for first (the library's transfer
        time-out bounds it): the library must not be unloaded under a running call."""
        if self._closed:
            return
        for acquisition in list(self._running):
            acquisition.stop()
        for unit in self._units.values():
            unit._calls.close()
        self._closed = True
        self._lib.PELMOR_Unload()

    @property
    def closed(self) -> bool:
        return self._closed

    def _started(self, acquisition: "Acquisition") -> None:
        self._running.add(acquisition)

    def _ended(self, acquisition: "Acquisition") -> None:
        self._running.discard(acquisition)

    def __getitem__(self, device_id: int) -> Unit:
        """The unit under a device ID, whether present or not (calls raise NoUnit while it
        is absent)."""
        i = args.device_id(device_id)
        if i not in self._units:
            self._units[i] = Unit(self, i)
        return self._units[i]

    def present(self) -> List[int]:
        """The device IDs under which a unit is registered now."""
        return [i for i in range(args.DEVICE_COUNT) if self._registered(i)]

    def _registered(self, device_id: int) -> bool:
        try:
            self._lib.PELMOR_Chk(device_id)
        except NoUnit:
            return False
        return True

    def wait_for(self, device_id: int, timeout: float = 2.0) -> Unit:
        """The unit under ``device_id`` once it has registered (a unit registers a moment after
        the library is loaded or the unit is plugged in). Raises NoUnit after ``timeout``
        seconds."""
        unit = self[device_id]
        seconds = timeout_seconds(timeout)
        if seconds is None:
            raise TypeError("wait_for needs a timeout in seconds")
        deadline = time.monotonic() + seconds
        while True:
            if self._registered(unit.id):
                return unit
            if time.monotonic() >= deadline:
                raise NoUnit(
                    f"PELMOR_Chk({unit.id})", detail=f"no unit registered within {seconds:g} s"
                )
            time.sleep(0.01)

    def sample_period(self, period: Period) -> float:
        """The actual period in seconds of the internal sample clock for a request."""
        ns = args.period_ns(period, "period", *SAMPLE_PERIOD_NS)
        return self._lib.PELMOR_IntClk(ns) / 1e9

    def clock_output_period(self, period: Period) -> float:
        """The actual period in seconds of the clock output for a request."""
        ns = args.period_ns(period, "clock output period", *CLOCK_OUTPUT_NS)
        return self._lib.PELMOR_ExtTimer(ns) / 1e9


def _close_at_exit(session: "weakref.ReferenceType[Units]") -> None:
    units = session()
    if units is not None:
        units.close()


def open(library: Union[str, os.PathLike, None] = None) -> Units:  # noqa: A001 - the sketch's name
    """Loads the library and answers the session of units: ``with pelmor.open() as units:``.

    ``library``: the path of ``libpelmordrv.so.0`` (for a build tree); by default the soname
    is looked up as the dynamic loader does, then beside this package's installation. The
    simulator bus is the one that ``PELMOR_SIM_BUS`` names when set."""
    return Units(library)
