"""One recording on one unit through the library: start, status, drains into numpy memory,
stop, and what ended it. Shared by Unit.record and Unit.stream."""

from __future__ import annotations

import ctypes
import enum
import signal
import threading
from typing import Callable, Optional, Tuple

import numpy as np

from . import _library
from .errors import NoUnit, PelmorError
from ._library import (END_EXCHANGE_FAILED, END_NO_MEMORY, END_NOT_STARTED, END_ORDER_ERROR,
                       END_RING_FULL, END_STOPPED, END_UNIT_ENDED, END_UNIT_OVERRAN,
                       END_UNIT_REMOVED, RecordingInfo)
from .recording import EndReason

RING_SIZE = 2_097_152  # PELMOR_RING_SIZE: samples per channel that a recording keeps
_CHANNEL_MODES = {(1,): 0, (2,): 1, (1, 2): 2}


_COMMANDS = {_library.END_COMMAND_POLL: "poll (C)", _library.END_COMMAND_FETCH: "fetch (D)"}
_FAILURES = {
    _library.EXCHANGE_NOT_SENT: "{} could not be sent",
    _library.EXCHANGE_WRITE_FAILED: "writing {} failed",
    _library.EXCHANGE_TIMED_OUT: "the reply to {} did not come in time",
    _library.EXCHANGE_READ_FAILED: "reading the reply to {} failed",
    _library.EXCHANGE_WRONG_LENGTH: "the reply to {} had the wrong length",
    _library.EXCHANGE_WRONG_CONTENT: "the reply to {} was not one it can be",
}


def end_words(info: RecordingInfo) -> Optional[str]:
    """The library's end cause in words, as pelmorctl gives them; None for none or a stop."""
    if info.end_cause == END_EXCHANGE_FAILED:
        command = _COMMANDS.get(info.end_command, "an exchange")
        return _FAILURES.get(info.end_failure, "{} failed").format(command)
    return {
        END_UNIT_REMOVED: "unit removed",
        END_RING_FULL: "ring full",
        END_UNIT_OVERRAN: "the unit's sample memory overran",
        END_UNIT_ENDED: f"the unit ended the acquisition (status {info.unit_status})",
        END_ORDER_ERROR: "the two channels' samples came out of order",
        END_NOT_STARTED: "samples came for a recording that was not running",
        END_NO_MEMORY: "no memory for the recording",
    }.get(info.end_cause)


class State(enum.IntEnum):
    """Capture state of the unit's recording buffer in the library (PELMOR_STATE_*)."""

    IDLE = 0
    ARMED = 1  # recording, filling the pre-trigger history
    TRIGGERED = 2
    FULL = 3
    BROKEN = 4
    ORDER_ERROR = 5
    ENDED = 6  # over; unread samples stay drainable


def running(state: int) -> bool:
    return state in (State.ARMED, State.TRIGGERED)


class SampleBuffer:
    """Two int16 columns, each the contiguous array that Get_Data fills. ``codes(start, stop)``
    views rows of the recorded channels as uint16 without copying.

    By default the buffer is a Fortran-ordered array of its own. ``out`` is a caller's uint16
    array instead: shape (rows, number of channels) with each column contiguous, or (rows,)
    for one channel; a column that is not recorded then goes to a scratch array."""

    def __init__(self, rows: int, channels: Tuple[int, ...],
                 out: Optional[np.ndarray] = None) -> None:
        self.rows = rows
        self._columns = slice(0, 2) if channels == (1, 2) else slice(channels[0] - 1, channels[0])
        if out is None:
            self.array = np.zeros((rows, 2), dtype=np.int16, order="F")
            self._addresses = (self.array.ctypes.data, self.array.ctypes.data + 2 * rows)
            self._view = self.array.view(np.uint16)[:, self._columns]
            return
        self._view = out if out.ndim == 2 else out.reshape(-1, 1)
        first = out.ctypes.data
        if channels == (1, 2):
            self._addresses = (first, first + out.strides[1])
        else:
            self.array = np.zeros(rows, dtype=np.int16)  # what the other channel reads: 0
            scratch = self.array.ctypes.data
            self._addresses = (first, scratch) if channels == (1,) else (scratch, first)

    def addresses(self, row: int) -> Tuple[int, int]:
        return self._addresses[0] + 2 * row, self._addresses[1] + 2 * row

    def codes(self, start: int, stop: int) -> np.ndarray:
        return self._view[start:stop]


def sample_array(out: object, channels: Tuple[int, ...], name: str = "out") -> np.ndarray:
    """Checks a caller's array for ``SampleBuffer(out=...)``: uint16, writeable, one column
    per recorded channel, each column contiguous."""
    if not isinstance(out, np.ndarray):
        raise TypeError(f"{name} must be a numpy array, not {type(out).__name__}")
    if out.dtype != np.uint16:
        raise TypeError(f"{name} must have dtype uint16 (sample codes), not {out.dtype}")
    width = len(channels)
    if not (out.ndim == 2 and out.shape[1] == width) and not (out.ndim == 1 and width == 1):
        raise ValueError(f"{name} must have shape (rows, {width}) for channels {channels}, "
                         f"not {out.shape}")
    if out.shape[0] < 1:
        raise ValueError(f"{name} has no rows")
    if out.strides[0] != out.itemsize:
        raise ValueError(f"each column of {name} must be contiguous: "
                         "np.empty((rows, channels), dtype=np.uint16, order='F')")
    if not out.flags.writeable:
        raise ValueError(f"{name} is read-only")
    return out


class InterruptGuard:
    """Turns Ctrl-C into ``interrupted`` while the guard is active, so that a drain loop
    stops the unit and keeps every drained sample instead of losing them to a
    KeyboardInterrupt raised between a library call and its bookkeeping. Several guards may
    be active at once (two streams in one loop); they share one handler, installed while any
    is active, only on the main thread and only over Python's default handler. A second
    Ctrl-C before an active guard has answered the first raises KeyboardInterrupt as usual."""

    _active: "set[InterruptGuard]" = set()
    _previous: object = None

    def __init__(self) -> None:
        self.interrupted = False
        self.active = False

    def enter(self) -> "InterruptGuard":
        cls = InterruptGuard
        if self.active or threading.current_thread() is not threading.main_thread():
            return self
        current = signal.getsignal(signal.SIGINT)
        if current is not cls._handle:
            if current is not signal.default_int_handler:
                return self  # the program handles Ctrl-C itself
            cls._previous = current
            signal.signal(signal.SIGINT, cls._handle)
        cls._active.add(self)
        self.active = True
        return self

    def exit(self) -> None:
        cls = InterruptGuard
        if not self.active:
            return
        self.active = False
        cls._active.discard(self)
        # Only the main thread may put the previous handler back; left in place, the shared
        # handler with no guard active raises KeyboardInterrupt as the default one does.
        if (not cls._active and cls._previous is not None
                and threading.current_thread() is threading.main_thread()
                and signal.getsignal(signal.SIGINT) is cls._handle):
            signal.signal(signal.SIGINT, cls._previous)  # type: ignore[arg-type]
            cls._previous = None

    @staticmethod
    def _handle(signum: int, frame: object) -> None:
        waiting = [guard for guard in list(InterruptGuard._active) if not guard.interrupted]
        if not waiting:
            raise KeyboardInterrupt
        for guard in waiting:
            guard.interrupted = True

    def __enter__(self) -> "InterruptGuard":
        return self.enter()

    def __exit__(self, *exc: object) -> None:
        self.exit()


class Acquisition:
    """The library side of one recording on one unit. ``on_start`` and ``on_end`` are told
    when the unit starts recording and when it was told to stop, so that whoever owns the
    library can stop what is still running when it unloads it."""

    def __init__(
        self,
        lib: ctypes.CDLL,
        device_id: int,
        channels: Tuple[int, ...],
        period_ns: int,
        trigger: Tuple[int, int, int, int],
        fires_at_start: bool,
        pretrigger: int,
        on_start: Callable[["Acquisition"], None],
        on_end: Callable[["Acquisition"], None],
    ) -> None:
        self.lib = lib
        self.id = device_id
        self.channels = channels
        self.period_ns = period_ns
        self.trigger = trigger
        self.fires_at_start = fires_at_start
        self.pretrigger = pretrigger
        self._on_start = on_start
        self._on_end = on_end
        self.triggered = False  # a status showed the trigger fired
        self.drained = 0
        self._soft_sent = False
        self.started = False
        self.stopped = False
        self.stop_error: Optional[PelmorError] = None
        self._saw_full = False
        self._last_drained = 0
        self._end_seen: Optional[Tuple[int, int]] = None
        self._state = ctypes.c_uint8()
        self._ready = ctypes.c_int32()
        self._count = ctypes.c_int32()
        # The period the unit samples at, in ns as the library gives it; None: external clock.
        self.actual_period_ns: Optional[float] = (
            None if period_ns == 0 else float(self.lib.PELMOR_IntClk(period_ns)))
        self.period = None if self.actual_period_ns is None else self.actual_period_ns / 1e9

    def start(self) -> None:
        kind, level, hysteresis, trigger_channel = self.trigger
        lib, i = self.lib, self.id
        lib.PELMOR_Trigger_Set(i, kind, level, hysteresis, self.pretrigger)
        lib.PELMOR_Ad_Start(i, _CHANNEL_MODES[self.channels], trigger_channel - 1, self.period_ns)
        self.started = True
        self._on_start(self)
        if self.fires_at_start:
            try:
                lib.PELMOR_SoftTrigger(i)
                self._soft_sent = True
            except PelmorError:
                pass  # the unit just went away: that shows as the end of the recording

    def status(self) -> Tuple[int, int]:
        self.lib.PELMOR_Get_Status(self.id, ctypes.byref(self._state), ctypes.byref(self._ready))
        state = self._state.value
        if self._end_seen is None and not running(state):
            # The first look at the end: what was unread then, and the drain just before it.
            self._end_seen = (self._ready.value, self._last_drained)
        if state == State.TRIGGERED:
            self.triggered = True
        elif state == State.FULL:
            self.triggered = self._saw_full = True
        return state, self._ready.value

    def drain(self, buffer: SampleBuffer, row: int, capacity: int) -> int:
        """Drains up to ``capacity`` pairs into ``buffer`` from ``row`` on."""
        if capacity <= 0:
            return 0
        ch1, ch2 = buffer.addresses(row)
        self._count.value = capacity
        self.lib.PELMOR_Get_Data(self.id, ch1, ch2, ctypes.byref(self._count))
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
        drainable all the same, so no failure is raised here (it is kept in ``stop_error``)."""
        if self.stopped or not self.started:
            return
        self.stopped = True
        try:
            self.lib.PELMOR_Ad_Stop(self.id)
        except PelmorError as error:
            self.stop_error = error
        self._on_end(self)

    def present(self) -> bool:
        try:
            self.lib.PELMOR_Chk(self.id)
        except NoUnit:
            return False
        return True

    def info(self) -> Optional[RecordingInfo]:
        """What the library knows of this recording: why it ended, when its samples were
        taken; None when it cannot say."""
        info = RecordingInfo()
        info.size = ctypes.sizeof(RecordingInfo)
        try:
            self.lib.PELMOR_Recording_Info(self.id, ctypes.byref(info))
        except PelmorError:
            return None
        return info

    def end_reason(self) -> EndReason:
        """Why a recording that the caller did not stop is over, as the library saw it. Without
        its word (an older library), from what the states tell: a unit that is gone is one
        cause; a full ring another (it then held RING_SIZE unread samples, so the count at the
        first look at the end, plus what the drain just before that look took, reaches
        RING_SIZE)."""
        info = self.info()
        cause = 0 if info is None else info.end_cause
        if cause == END_UNIT_REMOVED:
            return EndReason.UNIT_GONE
        if cause == END_RING_FULL:
            return EndReason.RING_FULL
        if cause not in (0, END_STOPPED):
            return EndReason.UNIT_ENDED
        if not self.present():
            return EndReason.UNIT_GONE
        ready, drained_before = self._end_seen or (0, 0)
        if self._saw_full or (self.fired() and ready + drained_before >= RING_SIZE):
            return EndReason.RING_FULL
        return EndReason.UNIT_ENDED

    def end_detail(self) -> Optional[str]:
        """The library's own words for why the recording ended by itself, where it says more
        than the EndReason: "the reply to poll (C) did not come in time", say."""
        info = self.info()
        return None if info is None else end_words(info)
