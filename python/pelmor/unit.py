"""One PELMOR-Q8 unit, addressed by its device ID."""

from __future__ import annotations

import ctypes
import enum
import datetime
import math
import time
from typing import TYPE_CHECKING, Any, Callable, NamedTuple, Optional, Tuple, Union

import numpy as np

from . import _arguments as args
from ._acquisition import (RING_SIZE, Acquisition, InterruptGuard, SampleBuffer, State,
                           running, sample_array)
from ._library import TIME_PERIOD, TIME_SAMPLES, UnitIdentity
from ._calls import DEFAULT_TIMEOUT, UnitCalls, timeout_seconds
from .description import TRIGGER_NAMES, Description
from .errors import NoUnit, RecordingEnded, TriggerTimeout
from .recording import VOLTS_PER_CODE, ZERO_CODE, EndReason, Recording
from .stream import Stream
from .triggers import Soft, Trigger, trigger_settings

if TYPE_CHECKING:
    from .session import Units

Period = args.Period
MAX_PRETRIGGER = 1_048_576
SAMPLE_PERIOD_NS = (50_000, 1_000_000_000)
TWO_CHANNEL_MIN_NS = 100_000
CLOCK_OUTPUT_NS = (1_000, 500_000_000)
_DRAIN_INTERVAL = 0.05
_Timeout = Optional[float]


class LineMode(str, enum.Enum):
    """The mode of D0 or D1. Assign "input", "low" or "high" (or a LineMode) to ``unit.d0`` and
    ``unit.d1``; "clock" is what D1 reports while it puts out the clock."""

    INPUT = "input"
    LOW = "low"
    HIGH = "high"
    CLOCK = "clock"


class Lines(NamedTuple):
    """Modes and levels of the digital lines (True = high)."""

    d0: LineMode
    d1: LineMode
    d0_high: bool
    d1_high: bool


_MODES = (LineMode.INPUT, LineMode.LOW, LineMode.HIGH, LineMode.CLOCK)


def _sample_period_ns(period: Period, channels: Tuple[int, ...]) -> int:
    low = TWO_CHANNEL_MIN_NS if channels == (1, 2) else SAMPLE_PERIOD_NS[0]
    return args.period_ns(period, "period", low, SAMPLE_PERIOD_NS[1])


def _description(acq: Acquisition) -> Description:
    """What this package knows of a recording's settings, for its files."""
    from . import __version__  # noqa: PLC0415

    kind, level, hysteresis, trigger_channel = acq.trigger
    description = Description(
        channels=acq.channels, unit_id=acq.id, requested_period_ns=acq.period_ns,
        actual_period_ns=acq.actual_period_ns, trigger_type=TRIGGER_NAMES[kind],
        trigger_channel=trigger_channel, trigger_level_code=level,
        trigger_hysteresis_code=hysteresis, pre_trigger_samples=acq.pretrigger,
        written_by=f"pelmor (Python) {__version__}")
    # When the samples were taken, as the library measured it from its polls.
    info = acq.info()
    if info is not None and info.time_flags & TIME_SAMPLES:
        description = description.replace(
            start_time_monotonic_ns=info.first_monotonic_ns,
            start_time_utc=_utc_text(info.first_realtime_ns),
            trigger_time_monotonic_ns=info.trigger_monotonic_ns,
            trigger_time_utc=_utc_text(info.trigger_realtime_ns),
            time_error_bound_ns=info.time_bound_ns)
    if info is not None and info.time_flags & TIME_PERIOD and acq.period_ns == 0:
        description = description.replace(actual_period_ns=info.period_ns)
    return description


def _utc_text(realtime_ns: int) -> str:
    """ISO 8601 UTC with microseconds, as pelmorctl writes it."""
    seconds, ns = divmod(realtime_ns, 1_000_000_000)
    stamp = datetime.datetime.fromtimestamp(seconds, datetime.timezone.utc)
    return stamp.strftime("%Y-%m-%dT%H:%M:%S") + f".{ns // 1000:06d}Z"


class UnitInfo(NamedTuple):
    """What tells a unit from others beyond its device ID, read when it was plugged in."""

    location: str  # "usb 1-2.4" (bus, then port path), or "sim:<bus>/unit-<n>"
    serial: str  # the descriptor's serial-number string; "" where the unit has none
    bcd_device: int  # the descriptor's bcdDevice; 0 where the bus tells none
    duplicate_id: bool  # another unit present reports the same ID (the last plugged is used)


class Unit:
    """A unit under one device ID. Get one from ``units.wait_for(id)`` or ``units[id]``.
    Every method raises a ``pelmor.PelmorError`` subclass when the library refuses.

    The calls that talk to the unit and return at once (``read``, ``read_codes``, ``lines``,
    ``set_line``, ``clock_output``) take ``timeout=``: seconds to wait for the unit, 5 s by
    default, None for as long as the library waits (its transfer time-out, 30 s). After it
    ``pelmor.CallTimeout`` (a ``CommunicationError`` and a ``TimeoutError``) is raised and the
    library's call finishes in the background; until it has, the next call on this unit waits
    for it within its own time-out and raises CallTimeout again while it runs, so that calls
    never overlap or reach the unit out of order. Other calls on a unit with such a call
    outstanding wait for it up to 5 s."""

    def __init__(self, session: "Units", device_id: int) -> None:
        self._session = session
        self._lib = session._lib
        self.id = device_id
        self._calls = UnitCalls(device_id)

    def __repr__(self) -> str:
        return f"<pelmor.Unit {self.id}>"

    def _call(self, what: str, function: Callable[..., Any], *arguments: Any,
              timeout: _Timeout, deadline: Optional[float]) -> Any:
        if self._session.closed:  # the library answers at once that it is not loaded
            timeout = deadline = None
        return self._calls.call(what, function, *arguments, timeout=timeout, deadline=deadline)

    def _settle(self, what: str) -> None:
        """Waits (5 s at most) for a call that timed out and still runs on this unit."""
        self._calls.settle(what, DEFAULT_TIMEOUT)

    @staticmethod
    def _deadline(timeout: object) -> Tuple[_Timeout, Optional[float]]:
        seconds = timeout_seconds(timeout, zero=False)
        return seconds, None if seconds is None else time.monotonic() + seconds

    @property
    def present(self) -> bool:
        """Whether a unit is registered under this ID now."""
        try:
            self._lib.PELMOR_Chk(self.id)
        except NoUnit:
            return False
        return True

    @property
    def info(self) -> UnitInfo:
        """Where the unit registered under this ID is plugged in and what identifies it.
        Raises NoUnit while no unit is registered."""
        identity = UnitIdentity()
        identity.size = ctypes.sizeof(UnitIdentity)
        self._lib.PELMOR_Unit_Identity(self.id, ctypes.byref(identity))
        return UnitInfo(
            location=identity.location.decode("utf-8", "replace"),
            serial=identity.serial.decode("utf-8", "replace"),
            bcd_device=identity.bcd_device,
            duplicate_id=bool(identity.duplicate_id),
        )

    # --- single conversion --------------------------------------------------------------

    def read_codes(self, *, timeout: _Timeout = DEFAULT_TIMEOUT) -> Tuple[int, int]:
        """One conversion on CH1 and one on CH2, as codes 0 ... 4095 (2048 is 0 V). Raises
        CallTimeout when the unit has not answered both within ``timeout`` seconds."""
        wait, deadline = self._deadline(timeout)
        lib, i = self._lib, self.id

        def convert() -> Tuple[int, int]:
            # Codes of their own: a call given up on may still write them later.
            ch1, ch2 = ctypes.c_uint16(), ctypes.c_uint16()
            lib.PELMOR_Ad_Single(i, 0, ctypes.byref(ch1))
            lib.PELMOR_Ad_Single(i, 1, ctypes.byref(ch2))
            return ch1.value, ch2.value

        return self._call(f"PELMOR_Ad_Single({i}, 0 and 1)", convert, timeout=wait,
                          deadline=deadline)

    def read(self, *, timeout: _Timeout = DEFAULT_TIMEOUT) -> Tuple[float, float]:
        """One conversion on CH1 and one on CH2, in volts (``timeout`` as for read_codes)."""
        ch1, ch2 = self.read_codes(timeout=timeout)
        return (ch1 - ZERO_CODE) * VOLTS_PER_CODE, (ch2 - ZERO_CODE) * VOLTS_PER_CODE

    # --- digital lines ---------------------------------------------------------------------

    def lines(self, *, timeout: _Timeout = DEFAULT_TIMEOUT) -> Lines:
        """Modes and levels of D0 and D1 (CallTimeout after ``timeout`` seconds)."""
        wait, deadline = self._deadline(timeout)
        lib, i = self._lib, self.id

        def query() -> Tuple[Any, int]:
            modes = (ctypes.c_uint8 * 2)()
            levels = ctypes.c_uint8()
            lib.PELMOR_DIO_Status(i, modes)
            lib.PELMOR_DIO_In(i, ctypes.byref(levels))
            return modes, levels.value

        modes, levels = self._call(f"PELMOR_DIO_Status/DIO_In({i})", query, timeout=wait,
                                   deadline=deadline)

        def mode(value: int) -> LineMode:
            if value >= len(_MODES):
                raise ValueError(f"unit {self.id} reported an unknown line mode {value}")
            return _MODES[value]

        return Lines(mode(modes[0]), mode(modes[1]), bool(levels & 1), bool(levels & 2))

    def set_line(self, line: int, mode: Union[LineMode, str], *,
                 timeout: _Timeout = DEFAULT_TIMEOUT) -> None:
        """Makes D``line`` (0 or 1) an input, or an output driving "low" or "high"
        (CallTimeout after ``timeout`` seconds; what was not yet sent then is not sent)."""
        line = args.integer(line, "line", 0, 1)
        if not isinstance(mode, str):
            raise TypeError(f"line mode must be 'input', 'low' or 'high', not {mode!r}")
        try:
            wanted = LineMode(mode)
        except ValueError:
            wanted = None
        if wanted not in (LineMode.INPUT, LineMode.LOW, LineMode.HIGH):
            raise ValueError(f"line mode must be 'input', 'low' or 'high', not {mode!r}")
        wait, deadline = self._deadline(timeout)
        lib, i = self._lib, self.id
        if wanted is LineMode.INPUT:
            self._call(f"PELMOR_DIO_Dir({i}, {line}, 0)", lib.PELMOR_DIO_Dir, i, line, 0,
                       timeout=wait, deadline=deadline)
            return
        level = 1 if wanted is LineMode.HIGH else 0
        # The level first, so that the line never drives the old latch as it becomes an output.
        self._call(f"PELMOR_DIO_Out({i}, {line}, {level})", lib.PELMOR_DIO_Out, i, line, level,
                   timeout=wait, deadline=deadline)
        self._call(f"PELMOR_DIO_Dir({i}, {line}, 1)", lib.PELMOR_DIO_Dir, i, line, 1,
                   timeout=wait, deadline=deadline)

    @property
    def d0(self) -> LineMode:
        """Mode of D0; assign "input", "low" or "high" (with the default time-out)."""
        return self.lines().d0

    @d0.setter
    def d0(self, mode: Union[LineMode, str]) -> None:
        self.set_line(0, mode)

    @property
    def d1(self) -> LineMode:
        """Mode of D1 ("clock" while it puts out the clock); assign "input", "low" or "high"."""
        return self.lines().d1

    @d1.setter
    def d1(self, mode: Union[LineMode, str]) -> None:
        self.set_line(1, mode)

    # --- clock output ----------------------------------------------------------------------

    def clock_output(self, period: Period, *, timeout: _Timeout = DEFAULT_TIMEOUT) -> float:
        """Puts out a clock on D1 with the period nearest the request (1 us ... 0.5 s, seconds
        or a text such as "10us"); answers the actual period in seconds."""
        ns = args.period_ns(period, "clock output period", *CLOCK_OUTPUT_NS)
        wait, deadline = self._deadline(timeout)
        actual = self._lib.PELMOR_ExtTimer(ns)
        self._call(f"PELMOR_ExtTimer_Set({self.id}, {ns})", self._lib.PELMOR_ExtTimer_Set,
                   self.id, ns, timeout=wait, deadline=deadline)
        return actual / 1e9

    # --- recording -------------------------------------------------------------------------

    def status(self) -> Tuple[State, int]:
        """The capture state and the number of samples ready to drain."""
        state, ready = ctypes.c_uint8(), ctypes.c_int32()
        self._lib.PELMOR_Get_Status(self.id, ctypes.byref(state), ctypes.byref(ready))
        return State(state.value), ready.value

    def soft_trigger(self) -> None:
        """Fires the trigger of the running recording at its next evaluated sample."""
        self._lib.PELMOR_SoftTrigger(self.id)

    def _acquisition(
        self, channels: object, period: Optional[Period], trigger: object, pretrigger: object
    ) -> Acquisition:
        chans = args.channels(channels)
        period_ns = 0 if period is None else _sample_period_ns(period, chans)
        settings = trigger_settings(trigger)
        pre = args.integer(pretrigger, "pretrigger", 0, MAX_PRETRIGGER)
        assert isinstance(trigger, Trigger)
        if trigger.examines_signal and settings[3] not in chans:
            raise ValueError(f"the trigger examines channel {settings[3]}, which is not recorded")
        session = self._session
        return Acquisition(self._lib, self.id, chans, period_ns, settings, trigger.fires_at_start,
                           pre, on_start=session._started, on_end=session._ended)

    def record(
        self,
        samples: Optional[int] = None,
        *,
        duration: Optional[float] = None,
        channels: Union[int, Tuple[int, ...]] = (1, 2),
        period: Optional[Period] = "1ms",
        trigger: Trigger = Soft(),
        pretrigger: int = 0,
        timeout: Optional[float] = None,
        check_end: bool = True,
    ) -> Recording:
        """Records ``samples`` samples from the trigger on (or ``duration`` seconds' worth),
        with ``pretrigger`` samples before it, and returns them as a ``Recording``.

        ``channels``: 1, 2 or (1, 2) (a list or numpy array too); the columns are always in
        the order CH1, CH2. ``period``: the sample period, seconds or a text ("100us"); 50 us
        ... 1 s, 100 us and up with both channels; None for the unit's external clock input.
        ``trigger``: a ``pelmor.Soft()`` (the default, at once), ``External``, ``Rising``,
        ``Falling``, ``Above``, ``Below``, ``Inside`` or ``Outside``.

        ``timeout``: seconds (0 or more) to wait for the trigger; None waits as long as it
        takes. A ``Soft()`` trigger is fired by the package itself and needs no wait: the
        time-out does not apply to it. When the trigger has not fired in time the unit is
        stopped and ``TriggerTimeout`` raised; its ``recording`` holds what the signal did
        before: the newest ``pretrigger + samples`` samples (the rows this recording would
        have had; fewer when the unit had not yet recorded that many), oldest first, with
        ``trigger_index`` None.

        Ctrl-C stops the unit and returns what was drained, with ``ended_by`` INTERRUPTED (if
        the trigger had not fired: the history as after a time-out). When the recording ends
        early without the caller (unit unplugged, ring full, the unit ended it)
        ``RecordingEnded`` is raised with every sample drained up to then in its
        ``recording``; with ``check_end=False`` that recording is returned instead."""
        if (samples is None) == (duration is None):
            raise TypeError("give either samples or duration")
        if samples is not None:
            samples = args.integer(samples, "samples", 1, 2**40)
        else:
            seconds = args.number(duration, "duration")
            if period is None:
                raise ValueError("duration needs the internal sample clock; give samples instead")
            if seconds <= 0:
                raise ValueError(f"duration must be above 0 s, not {seconds:g}")
        wait = timeout_seconds(timeout)
        acq = self._acquisition(channels, period, trigger, pretrigger)
        if samples is not None:
            after = samples
        else:  # the samples whose ticks fall within the duration, at the actual period
            after = max(1, int(math.ceil(seconds / acq.period - 1e-9)))
        buffer = SampleBuffer(acq.pretrigger + after, acq.channels)
        self._settle(f"starting a recording on unit {self.id}")
        acq.start()
        rows, reason = self._drain_recording(acq, buffer, None if acq.fires_at_start else wait)
        if reason in (EndReason.INTERRUPTED, EndReason.TRIGGER_TIMEOUT) and not acq.fired():
            codes = self._history(acq, buffer.rows)
        else:
            codes = buffer.codes(0, rows)
        trigger_index = acq.pretrigger if acq.fired() else None
        recording = Recording(codes, acq.channels, acq.period, trigger_index, reason, self.id,
                              _description(acq),
                              end_detail=acq.end_detail() if reason.early else None)
        if reason is EndReason.TRIGGER_TIMEOUT:
            raise TriggerTimeout(wait or 0.0, recording)
        if reason.early and check_end:
            raise RecordingEnded(recording)
        return recording

    def _drain_recording(
        self, acq: Acquisition, buffer: SampleBuffer, timeout: Optional[float]
    ) -> Tuple[int, EndReason]:
        """Drains into ``buffer`` until it is full or the recording ends; stops the unit and
        drains what is left. Answers the rows filled and why it ended."""
        rows = 0
        reason: Optional[EndReason] = None
        deadline = None if timeout is None else time.monotonic() + timeout
        try:
            with InterruptGuard() as guard:
                while reason is None:
                    state, _ = acq.status()
                    rows += acq.drain(buffer, rows, buffer.rows - rows)
                    if rows >= buffer.rows:
                        reason = EndReason.COMPLETE
                    elif not running(state):
                        reason = acq.end_reason()
                    elif guard.interrupted:
                        reason = EndReason.INTERRUPTED
                    elif deadline is not None and not acq.fired() and time.monotonic() >= deadline:
                        reason = EndReason.TRIGGER_TIMEOUT
                    else:
                        time.sleep(_DRAIN_INTERVAL)
        finally:
            acq.stop()
        if acq.fired() and reason is not EndReason.COMPLETE:
            rows += acq.drain(buffer, rows, buffer.rows - rows)
        return rows, reason

    @staticmethod
    def _history(acq: Acquisition, keep: int) -> np.ndarray:
        """The newest ``keep`` samples of an untriggered recording's history, drained after
        the stop (the library hands out the whole history, oldest first)."""
        _, ready = acq.status()
        history = SampleBuffer(max(ready, 1), acq.channels)
        count = acq.drain(history, 0, ready)
        return history.codes(max(0, count - keep), count)

    def stream(
        self,
        channels: Union[int, Tuple[int, ...]] = (1, 2),
        period: Optional[Period] = "1ms",
        *,
        trigger: Trigger = Soft(),
        pretrigger: int = 0,
        interval: float = 0.05,
        block_samples: Optional[int] = None,
        copy: Optional[bool] = None,
        out: Optional[np.ndarray] = None,
    ) -> Stream:
        """Starts a recording and returns a ``Stream`` that yields its samples as numpy
        ``Block``s as they are drained (every ``interval`` seconds, at most ``block_samples``
        per block). Leaving the loop stops the unit; see ``Stream`` for Ctrl-C and for a
        recording that ends by itself.

        Each block owns its codes by default: keep as many as you like. ``out``: a uint16
        array of your own, shape (rows, number of channels) with contiguous columns
        (``np.empty((rows, n), np.uint16, order="F")``, or (rows,) for one channel), that
        every drain fills from row 0: each block's codes are then a view of it, valid until
        the next block. ``copy=False`` opts in to views without a buffer of your own: each
        block's codes are a read-only view into the stream's buffer, valid until the next
        block. ``copy=True`` copies even with ``out``."""
        pace = args.number(interval, "interval")
        if not 0.001 <= pace <= 10.0:
            raise ValueError(f"interval must be 0.001 ... 10 s, not {pace:g}")
        if block_samples is not None:
            block_samples = args.integer(block_samples, "block_samples", 1, RING_SIZE)
        if copy is not None and not isinstance(copy, (bool, np.bool_)):
            raise TypeError(f"copy must be True, False or None, not {copy!r}")
        acq = self._acquisition(channels, period, trigger, pretrigger)
        if out is not None:
            array = sample_array(out, acq.channels)
            rows = min(array.shape[0], RING_SIZE)
            if block_samples is not None and block_samples > rows:
                raise ValueError(f"block_samples {block_samples} does not fit out's {rows} rows")
            buffer = SampleBuffer(block_samples or rows, acq.channels, array)
        else:
            # Room for a few intervals' worth, so that one drain usually takes all that is ready.
            rate = 1e5 if acq.period is None else 1.0 / acq.period
            capacity = block_samples or min(RING_SIZE, max(4096, int(4 * pace * rate)))
            buffer = SampleBuffer(capacity, acq.channels)
        keep = (out is None) if copy is None else bool(copy)
        stream = Stream(acq, buffer, pace, copy=keep, read_only=out is None)
        self._settle(f"starting a stream on unit {self.id}")
        acq.start()
        return stream
