"""One recording on one unit through the library: start, status, drains into numpy memory,
stop, and what ended it. Shared by Unit.record and Unit.stream."""

from __future__ import annotations

import ctypes
import signal
import threading
from typing import TYPE_CHECKING, Optional, Tuple

import numpy as np

from .errors import check
from .recording import EndReason

if TYPE_CHECKING:
    from .unit import Unit

RING_SIZE = 2_097_152
STATE_ARMED, STATE_TRIGGERED, STATE_FULL = 1, 2, 3
_CHANNEL_MODES = {(1,): 0, (2,): 1, (1, 2): 2}


def running(state: int) -> bool:
    return state in (STATE_ARMED, STATE_TRIGGERED)


class SampleBuffer:
    """Two int16 columns in one Fortran-ordered array, so that each column is the contiguous
    array that Get_Data fills. ``codes(start, stop)`` views rows of the recorded channels as
    uint16 without copying."""

    def __init__(self, rows: int, channels: Tuple[int, ...]) -> None:
        self.rows = rows
        self.array = np.zeros((rows, 2), dtype=np.int16, order="F")
        self.address = self.array.ctypes.data
        self._columns = slice(0, 2) if channels == (1, 2) else slice(channels[0] - 1, channels[0])

    def addresses(self, row: int) -> Tuple[int, int]:
        return self.address + 2 * row, self.address + 2 * (self.rows + row)

    def codes(self, start: int, stop: int) -> np.ndarray:
        return self.array[start:stop, self._columns].view(np.uint16)


class InterruptGuard:
    """Turns Ctrl-C into a flag while a drain loop runs, so that no drained sample is lost to
    a KeyboardInterrupt raised between a library call and its bookkeeping. Only on the main
    thread, and only when SIGINT has Python's default handler."""

    def __init__(self) -> None:
        self.interrupted = False
        self._previous: object = None

    def __enter__(self) -> "InterruptGuard":
        if threading.current_thread() is threading.main_thread():
            if signal.getsignal(signal.SIGINT) is signal.default_int_handler:
                self._previous = signal.signal(signal.SIGINT, self._handle)
        return self

    def _handle(self, signum: int, frame: object) -> None:
        self.interrupted = True

    def __exit__(self, *exc: object) -> None:
        if self._previous is not None:
            signal.signal(signal.SIGINT, self._previous)  # type: ignore[arg-type]
            self._previous = None


class Acquisition:
    """The library side of one recording."""

    def __init__(
        self,
        unit: "Unit",
        channels: Tuple[int, ...],
        period_ns: int,
        trigger: Tuple[int, int, int, int],
        fires_at_start: bool,
        pretrigger: int,
    ) -> None:
        self.unit = unit
        self.lib = unit._lib
        self.id = unit.id
        self.channels = channels
        self.period_ns = period_ns
        self.trigger = trigger
        self.fires_at_start = fires_at_start
        self.pretrigger = pretrigger
        self.triggered = False  # a status showed the trigger fired
        self.drained = 0
        self._soft_sent = False
        self.started = False
        self.stopped = False
        self.stop_code: Optional[int] = None
        self._saw_full = False
        self._last_drained = 0
        self._end_seen: Optional[Tuple[int, int]] = None
        self._state = ctypes.c_uint8()
        self._ready = ctypes.c_int32()
        self._count = ctypes.c_int32()
        self.period = None if period_ns == 0 else self.lib.PELMOR_IntClk(period_ns) / 1e9

    def start(self) -> None:
        kind, level, hysteresis, trigger_channel = self.trigger
        lib, i = self.lib, self.id
        check(
            lib.PELMOR_Trigger_Set(i, kind, level, hysteresis, self.pretrigger),
            f"PELMOR_Trigger_Set({i}, {kind}, {level}, {hysteresis}, {self.pretrigger})",
        )
        mode = _CHANNEL_MODES[self.channels]
        check(
            lib.PELMOR_Ad_Start(i, mode, trigger_channel - 1, self.period_ns),
            f"PELMOR_Ad_Start({i}, {mode}, {trigger_channel - 1}, {self.period_ns})",
        )
        self.started = True
        self.unit._session._started(self)
        if self.fires_at_start:
            # A refusal here (the unit just went away) shows as the end of the recording.
            self._soft_sent = lib.PELMOR_SoftTrigger(i) == 0

    def status(self) -> Tuple[int, int]:
        state, ready = ctypes.byref(self._state), ctypes.byref(self._ready)
        check(self.lib.PELMOR_Get_Status(self.id, state, ready), f"PELMOR_Get_Status({self.id})")
        state = self._state.value
        if self._end_seen is None and not running(state):
            # The first look at the end: what was unread then, and the drain just before it.
            self._end_seen = (self._ready.value, self._last_drained)
        if state == STATE_TRIGGERED:
            self.triggered = True
        elif state == STATE_FULL:
            self.triggered = self._saw_full = True
        return state, self._ready.value

    def drain(self, buffer: SampleBuffer, row: int, capacity: int) -> int:
        """Drains up to ``capacity`` pairs into ``buffer`` from ``row`` on."""
        if capacity <= 0:
            return 0
        ch1, ch2 = buffer.addresses(row)
        self._count.value = capacity
        check(
            self.lib.PELMOR_Get_Data(self.id, ch1, ch2, ctypes.byref(self._count)),
            f"PELMOR_Get_Data({self.id}, capacity {capacity})",
        )
        self._last_drained = self._count.value
        self.drained += self._count.value
        return self._count.value

    def fired(self) -> bool:
        """Whether the trigger fired. A status may miss a short TRIGGERED phase (the unit
        went away at once); a soft trigger is known to have fired once more samples than the
        pre-trigger history were handed out, as it fires on the first evaluated sample."""
        return self.triggered or (self._soft_sent and self.drained > self.pretrigger)

    def stop(self) -> None:
        """Stops the unit once. A unit that has gone cannot be told; its samples stay
        drainable all the same, so no failure is raised here."""
        if self.stopped or not self.started:
            return
        self.stopped = True
        self.stop_code = self.lib.PELMOR_Ad_Stop(self.id)
        self.unit._session._ended(self)

    def end_reason(self) -> EndReason:
        """Why a recording that the caller did not stop is over. The library reports only that
        it ended. A unit that is gone tells one cause; a full ring another: it then held
        RING_SIZE unread samples, so the count at the first look at the end, plus what the
        drain just before that look took, reaches RING_SIZE. An overrun of the unit's memory
        and a failed exchange look alike."""
        if self.lib.PELMOR_Chk(self.id) == 6:
            return EndReason.UNIT_GONE
        ready, drained_before = self._end_seen or (0, 0)
        if self._saw_full or (self.fired() and ready + drained_before >= RING_SIZE):
            return EndReason.RING_FULL
        return EndReason.UNIT_ENDED
