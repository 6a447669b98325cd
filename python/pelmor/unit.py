"""One PELMOR-Q8 unit, addressed by its device ID."""

from __future__ import annotations

import ctypes
import enum
import math
import time
from typing import TYPE_CHECKING, NamedTuple, Optional, Tuple, Union

import numpy as np

from . import _arguments as args
from ._acquisition import Acquisition, InterruptGuard, SampleBuffer, running
from .errors import RecordingEnded, TriggerTimeout, check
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


class State(enum.IntEnum):
    """Capture state of the unit's recording buffer in the library."""

    IDLE = 0
    ARMED = 1  # recording, filling the pre-trigger history
    TRIGGERED = 2
    FULL = 3
    BROKEN = 4
    ORDER_ERROR = 5
    ENDED = 6  # over; unread samples stay drainable


_MODES = (LineMode.INPUT, LineMode.LOW, LineMode.HIGH, LineMode.CLOCK)


def _sample_period_ns(period: Period, channels: Tuple[int, ...]) -> int:
    low = TWO_CHANNEL_MIN_NS if channels == (1, 2) else SAMPLE_PERIOD_NS[0]
    return args.period_ns(period, "period", low, SAMPLE_PERIOD_NS[1])


class Unit:
    """A unit under one device ID. Get one from ``units.wait_for(id)`` or ``units[id]``.
    Every method raises a ``pelmor.PelmorError`` subclass when the library refuses."""

    def __init__(self, session: "Units", device_id: int) -> None:
        self._session = session
        self._lib = session._lib
        self.id = device_id

    def __repr__(self) -> str:
        return f"<pelmor.Unit {self.id}>"

    @property
    def present(self) -> bool:
        """Whether a unit is registered under this ID now."""
        code = self._lib.PELMOR_Chk(self.id)
        if code == 6:
            return False
        check(code, f"PELMOR_Chk({self.id})")
        return True

    # --- single conversion --------------------------------------------------------------

    def read_codes(self) -> Tuple[int, int]:
        """One conversion on CH1 and one on CH2, as codes 0 ... 4095 (2048 is 0 V)."""
        code = ctypes.c_uint16()
        result = []
        for channel in (0, 1):
            check(
                self._lib.PELMOR_Ad_Single(self.id, channel, ctypes.byref(code)),
                f"PELMOR_Ad_Single({self.id}, {channel})",
            )
            result.append(code.value)
        return result[0], result[1]

    def read(self) -> Tuple[float, float]:
        """One conversion on CH1 and one on CH2, in volts."""
        ch1, ch2 = self.read_codes()
        return (ch1 - ZERO_CODE) * VOLTS_PER_CODE, (ch2 - ZERO_CODE) * VOLTS_PER_CODE

    # --- digital lines ---------------------------------------------------------------------

    def lines(self) -> Lines:
        """Modes and levels of D0 and D1."""
        modes = (ctypes.c_uint8 * 2)()
        levels = ctypes.c_uint8()
        check(self._lib.PELMOR_DIO_Status(self.id, modes), f"PELMOR_DIO_Status({self.id})")
        check(self._lib.PELMOR_DIO_In(self.id, ctypes.byref(levels)), f"PELMOR_DIO_In({self.id})")

        def mode(value: int) -> LineMode:
            if value >= len(_MODES):
                raise ValueError(f"unit {self.id} reported an unknown line mode {value}")
            return _MODES[value]

        return Lines(mode(modes[0]), mode(modes[1]), bool(levels.value & 1), bool(levels.value & 2))

    def set_line(self, line: int, mode: Union[LineMode, str]) -> None:
        """Makes D``line`` (0 or 1) an input, or an output driving "low" or "high"."""
        line = args.integer(line, "line", 0, 1)
        if not isinstance(mode, str):
            raise TypeError(f"line mode must be 'input', 'low' or 'high', not {mode!r}")
        try:
            wanted = LineMode(mode)
        except ValueError:
            wanted = None
        if wanted not in (LineMode.INPUT, LineMode.LOW, LineMode.HIGH):
            raise ValueError(f"line mode must be 'input', 'low' or 'high', not {mode!r}")
        if wanted is LineMode.INPUT:
            check(
                self._lib.PELMOR_DIO_Dir(self.id, line, 0), f"PELMOR_DIO_Dir({self.id}, {line}, 0)"
            )
            return
        level = 1 if wanted is LineMode.HIGH else 0
        # The level first, so that the line never drives the old latch as it becomes an output.
        check(
            self._lib.PELMOR_DIO_Out(self.id, line, level),
            f"PELMOR_DIO_Out({self.id}, {line}, {level})",
        )
        check(self._lib.PELMOR_DIO_Dir(self.id, line, 1), f"PELMOR_DIO_Dir({self.id}, {line}, 1)")

    @property
    def d0(self) -> LineMode:
        """Mode of D0; assign "input", "low" or "high"."""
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

    def clock_output(self, period: Period) -> float:
        """Puts out a clock on D1 with the period nearest the request (1 us ... 0.5 s, seconds
        or a text such as "10us"); answers the actual period in seconds."""
        ns = args.period_ns(period, "clock output period", *CLOCK_OUTPUT_NS)
        actual = self._lib.PELMOR_ExtTimer(ns)
        check(self._lib.PELMOR_ExtTimer_Set(self.id, ns), f"PELMOR_ExtTimer_Set({self.id}, {ns})")
        return actual / 1e9

    # --- recording -------------------------------------------------------------------------

    def status(self) -> Tuple[State, int]:
        """The capture state and the number of samples ready to drain."""
        state, ready = ctypes.c_uint8(), ctypes.c_int32()
        check(
            self._lib.PELMOR_Get_Status(self.id, ctypes.byref(state), ctypes.byref(ready)),
            f"PELMOR_Get_Status({self.id})",
        )
        return State(state.value), ready.value

    def soft_trigger(self) -> None:
        """Fires the trigger of the running recording at its next evaluated sample."""
        check(self._lib.PELMOR_SoftTrigger(self.id), f"PELMOR_SoftTrigger({self.id})")

    def _acquisition(
        self, channels: object, period: Optional[Period], trigger: object, pretrigger: object
    ) -> Acquisition:
        chans = args.channels(channels)
        period_ns = 0 if period is None else _sample_period_ns(period, chans)
        settings = trigger_settings(trigger)
        pre = args.integer(pretrigger, "pretrigger", 0, MAX_PRETRIGGER)
        if settings[0] >= 4 and settings[3] not in chans:
            raise ValueError(f"the trigger examines channel {settings[3]}, which is not recorded")
        assert isinstance(trigger, Trigger)
        return Acquisition(self, chans, period_ns, settings, trigger.fires_at_start, pre)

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

        ``period``: the sample period, seconds or a text ("100us"); 50 us ... 1 s, 100 us and
        up with both channels; None for the unit's external clock input. ``trigger``: a
        ``pelmor.Soft()`` (the default, at once), ``External``, ``Rising``, ``Falling``,
        ``Above``, ``Below``, ``Inside`` or ``Outside``. ``timeout``: seconds to wait for the
        trigger; then the unit is stopped and ``TriggerTimeout`` raised.

        Ctrl-C stops the unit and returns what was drained, with ``ended_by`` INTERRUPTED. When
        the recording ends early without the caller (unit unplugged, ring full, the unit ended
        it) ``RecordingEnded`` is raised with every sample drained up to then in its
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
        wait = None if timeout is None else args.number(timeout, "timeout")
        acq = self._acquisition(channels, period, trigger, pretrigger)
        if samples is not None:
            after = samples
        else:  # the samples whose ticks fall within the duration, at the actual period
            after = max(1, int(math.ceil(seconds / acq.period - 1e-9)))
        buffer = SampleBuffer(acq.pretrigger + after, acq.channels)
        acq.start()
        rows, reason = self._drain_recording(acq, buffer, wait)
        if reason in (EndReason.INTERRUPTED, EndReason.TRIGGER_TIMEOUT) and not acq.fired():
            codes = self._history(acq, buffer.rows)
        else:
            codes = buffer.codes(0, rows)
        trigger_index = acq.pretrigger if acq.fired() else None
        recording = Recording(codes, acq.channels, acq.period, trigger_index, reason, self.id)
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
                    elif deadline is not None and not acq.fired() and time.monotonic() > deadline:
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
        copy: bool = False,
    ) -> Stream:
        """Starts a recording and returns a ``Stream`` that yields its samples as numpy
        ``Block``s as they are drained (every ``interval`` seconds, at most ``block_samples``
        per block). Leaving the loop stops the unit; see ``Stream`` for Ctrl-C and for a
        recording that ends by itself."""
        pace = args.number(interval, "interval")
        if not 0.001 <= pace <= 10.0:
            raise ValueError(f"interval must be 0.001 ... 10 s, not {pace:g}")
        if block_samples is not None:
            block_samples = args.integer(block_samples, "block_samples", 1, 2_097_152)
        acq = self._acquisition(channels, period, trigger, pretrigger)
        # Room for a few intervals' worth, so that one drain usually takes all that is ready.
        rate = 1e5 if acq.period is None else 1.0 / acq.period
        capacity = block_samples or min(2_097_152, max(4096, int(4 * pace * rate)))
        stream = Stream(acq, capacity, pace, bool(copy))
        acq.start()
        return stream
