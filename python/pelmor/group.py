"""Several units recording on one clock: ``pelmor.group(ids, clock_from=ID)``.

The clock output on D1 of the ``clock_from`` unit is wired to the external clock input of every
unit of the group, its own included. A group arms every unit on its external clock, then starts
the clock output: sample n of every unit is taken on the same edge, and row n of the result
holds them side by side::

    with pelmor.open() as units:
        rec = pelmor.group([0, 1, 2, 3], clock_from=0).record(10_000, period="100us")
        rec.codes            # uint16, shape (10000, 8): u0 CH1, u0 CH2, u1 CH1, ...
        rec.columns          # [(0, 1), (0, 2), (1, 1), ...]: (device ID, channel)
        rec.names            # ["u0_ch1", "u0_ch2", ...]

        for block in pelmor.group([0, 1, 2, 3], clock_from=0).stream(period="100us"):
            block.codes      # the rows that every unit has given since the last block

Stopping stops the clock first, waits until every unit's samples have reached the library and
their counts are equal and still (for a bounded time), then stops every unit, so every unit
holds the same number of samples. Units that took different numbers of samples (a missing wire)
raise ``GroupError`` in ``record`` and end a stream with ``EndReason.MISALIGNED``; so does a unit
that ends (removed, overrun), which ends the group. ``GroupError.recording`` keeps the rows that
every unit gave, and ``reason`` says why.
"""

from __future__ import annotations

import ctypes
import time
from typing import List, Optional, Sequence, Tuple

import numpy as np

from . import _arguments as args
from . import session as _session
from ._acquisition import InterruptGuard, end_words
from ._library import END_RING_FULL, END_STOPPED, END_UNIT_REMOVED, RecordingInfo
from ._loop import DrainLoop
from .errors import PelmorError
from .recording import VOLTS_PER_CODE, ZERO_CODE, EndReason
from .unit import CLOCK_OUTPUT_NS, TWO_CHANNEL_MIN_NS, Period

_DRAIN_PAIRS = 65536
_DRAIN_INTERVAL = 0.02
# How long a group waits for each of its units to register before it starts.
_REGISTRATION_WAIT_S = 5.0
_RUNNING = (1, 2)  # PELMOR_STATE_ARMED, PELMOR_STATE_TRIGGERED
_MIN_PERIOD_NS = 50_000
# Once the clock is stopped: how long every unit's count must hold still, equal to the others',
# before the units are stopped (many of a worker's 10 ms polls), and how long to wait at most.
_SETTLE_QUIET = 0.2
_SETTLE_LIMIT = 2.0
_SETTLE_INTERVAL = 0.01


class GroupRecording:
    """Row n holds sample n of every unit. ``codes``: uint16 (rows x columns); ``volts``;
    ``t`` in s from the first sample; ``columns``: (device ID, channel) per column."""

    def __init__(self, codes: np.ndarray, columns: List[Tuple[int, int]], period_s: float,
                 clock_from: int) -> None:
        self.codes = codes
        self.columns = columns
        self.names = [f"u{unit}_ch{channel}" for unit, channel in columns]
        self.period = period_s
        self.clock_from = clock_from

    def __len__(self) -> int:
        return int(self.codes.shape[0])

    @property
    def volts(self) -> np.ndarray:
        return (self.codes.astype(np.float64) - ZERO_CODE) * VOLTS_PER_CODE

    @property
    def t(self) -> np.ndarray:
        return np.arange(len(self)) * self.period

    def unit(self, device_id: int) -> np.ndarray:
        """The codes of one unit's columns."""
        picked = [i for i, (unit, _) in enumerate(self.columns) if unit == device_id]
        if not picked:
            raise KeyError(f"unit {device_id} is not in the group")
        return self.codes[:, picked]


class GroupBlock(GroupRecording):
    """The rows of one drain of a group stream, laid out as a ``GroupRecording``. ``index``:
    the row number of its first row since the stream's first sample; ``t`` counts from that."""

    def __init__(self, codes: np.ndarray, columns: List[Tuple[int, int]], period_s: float,
                 clock_from: int, index: int) -> None:
        super().__init__(codes, columns, period_s, clock_from)
        self.index = index

    @property
    def t(self) -> np.ndarray:
        return (np.arange(len(self), dtype=np.float64) + self.index) * self.period

    def __repr__(self) -> str:
        return f"<pelmor.GroupBlock {len(self)} rows x {len(self.columns)} from row {self.index}>"


class GroupError(RuntimeError):
    """The group ended before it was complete, or its units did not take the same samples.
    ``recording`` holds the rows that every unit gave; ``reason`` says why."""

    def __init__(self, reason: str, recording: GroupRecording) -> None:
        self.reason = reason
        self.recording = recording
        super().__init__(f"{reason}; {len(recording)} rows that every unit gave are kept")


class _Member:
    """One unit of a running group: the samples drained that are not handed out yet."""

    def __init__(self, device_id: int) -> None:
        self.id = device_id
        self.blocks: List[np.ndarray] = []
        self.held = 0  # rows in blocks
        self.received = 0  # every sample drained since the start

    def take(self, rows: int) -> np.ndarray:
        """The first ``rows`` held rows, which leave the queue."""
        if not self.blocks:
            return np.empty((0, 2), dtype=np.uint16)
        joined = self.blocks[0] if len(self.blocks) == 1 else np.concatenate(self.blocks)
        rest = joined[rows:]
        self.blocks = [rest] if len(rest) else []
        self.held = len(rest)
        return joined[:rows]


class _GroupRun:
    """The library side of one group recording: starting every unit on the shared clock,
    draining them, and the stop in its order."""

    def __init__(self, units: "_session.Units", ids: Sequence[int], clock_from: int,
                 chosen: Tuple[int, ...], period_ns: int) -> None:
        self.units = units
        self.lib = units._lib
        self.members = [_Member(i) for i in ids]
        self.clock_from = clock_from
        self.chosen = chosen
        self.period_ns = period_ns
        self.period_s = self.lib.PELMOR_ExtTimer(period_ns) / 1e9
        self.columns = [(m.id, c) for m in self.members for c in chosen]
        self.started = False  # the units were told to start (and not yet to stop)
        self.stopped = False  # the units were told to stop
        self._ch1 = np.empty(_DRAIN_PAIRS, dtype=np.int16)
        self._ch2 = np.empty(_DRAIN_PAIRS, dtype=np.int16)
        self._state = ctypes.c_uint8()
        self._ready = ctypes.c_int32()

    def start(self) -> None:
        """Every unit armed on its external clock with a soft trigger, then the clock output:
        sample 0 of every unit is the clock output's first edge."""
        lib = self.lib
        mode = 2 if len(self.chosen) == 2 else self.chosen[0] - 1
        started: List[_Member] = []
        try:
            for member in self.members:
                lib.PELMOR_Trigger_Set(member.id, 0, 0, 0, 0)
                lib.PELMOR_Ad_Start(member.id, mode, 0, 0)
                started.append(member)
                self.started = True
                lib.PELMOR_SoftTrigger(member.id)
            self.units._started(self)
            lib.PELMOR_ExtTimer_Set(self.clock_from, self.period_ns)
        except BaseException:
            self._stop_clock()
            self._stop_units(started)
            raise

    def drain(self) -> Optional[Tuple[EndReason, str]]:
        """Drains every unit once; the end of a unit's recording that the group did not ask
        for, as (reason, words), or None."""
        for member in self.members:
            try:
                self.lib.PELMOR_Get_Status(member.id, ctypes.byref(self._state),
                                           ctypes.byref(self._ready))
                self._drain_member(member)
            except PelmorError as error:
                if not self.units._registered(member.id):
                    return self._unit_end(member.id)
                return EndReason.UNIT_ENDED, f"reading unit {member.id} failed: {error}"
            if self._state.value not in _RUNNING:
                self._drain_member(member)
                return self._unit_end(member.id)
        return None

    def lag(self) -> int:
        counts = [m.received for m in self.members]
        return max(counts) - min(counts)

    def allowed_lag(self) -> int:
        # Further apart than the workers and the drain loop can hold them (a second of
        # samples): one of them does not see the same edges.
        return max(4096, 1_000_000_000 // self.period_ns)

    def common(self) -> int:
        return min(m.held for m in self.members)

    def take(self, rows: int) -> np.ndarray:
        picked = [c - 1 for c in self.chosen]
        return np.ascontiguousarray(np.concatenate(
            [m.take(rows)[:, picked] for m in self.members], axis=1))

    def finish(self, settle: bool) -> None:
        """Stops the clock first (D1 an input again ends the clock output), then every unit, so
        that every unit holds the same samples. A unit's samples reach the library only at its
        worker's next poll and a stopped unit's memory is not read again: with ``settle`` the
        units are stopped only once every count is equal and has held still (bounded). The
        units are stopped whatever happens on the way."""
        try:
            clock_stopped = self._stop_clock()
            if settle and clock_stopped:
                self._settle()
        finally:
            self._stop_units(self.members)
        for member in self.members:
            try:
                self._drain_member(member)
            except PelmorError:
                pass  # a unit that has gone: what it gave is kept

    def stop(self) -> None:
        """The stop of a session that is closed under the group: no waiting."""
        self._stop_clock()
        self._stop_units(self.members)

    def misalignment(self) -> str:
        master = next(m for m in self.members if m.id == self.clock_from)
        off = ", ".join(f"unit {m.id} took {m.received}" for m in self.members
                        if m.received != master.received)
        return (f"the units are not on one clock ({off}, unit {master.id} took "
                f"{master.received}): is every unit's external clock input wired to D1 of "
                f"unit {master.id}?")

    def aligned(self) -> bool:
        return len({m.received for m in self.members}) == 1

    def _settle(self) -> None:
        deadline = time.monotonic() + _SETTLE_LIMIT
        quiet_since = time.monotonic()
        last: List[int] = []
        while True:
            for member in self.members:
                try:
                    self._drain_member(member)
                except PelmorError:
                    return
            counts = [m.received for m in self.members]
            now = time.monotonic()
            if counts != last:
                last, quiet_since = counts, now
            elif len(set(counts)) == 1 and now - quiet_since >= _SETTLE_QUIET:
                return
            if now >= deadline:
                return
            time.sleep(_SETTLE_INTERVAL)

    def _stop_clock(self) -> bool:
        if self.stopped:
            return False
        try:
            self.lib.PELMOR_DIO_Dir(self.clock_from, 1, 0)
            return True
        except Exception:  # noqa: BLE001 - the units are stopped all the same
            return False

    def _stop_units(self, members: List[_Member]) -> None:
        if self.stopped:
            return
        self.stopped = True
        for member in members:
            try:
                self.lib.PELMOR_Ad_Stop(member.id)
            except Exception:  # noqa: BLE001 - a unit that has gone cannot be told
                pass
        if self.started:
            self.units._ended(self)

    def _drain_member(self, member: _Member) -> None:
        pointer = ctypes.POINTER(ctypes.c_int16)
        while True:
            got = ctypes.c_int32(_DRAIN_PAIRS)
            self.lib.PELMOR_Get_Data(member.id, self._ch1.ctypes.data_as(pointer),
                                     self._ch2.ctypes.data_as(pointer), ctypes.byref(got))
            if got.value:
                block = np.empty((got.value, 2), dtype=np.uint16)
                block[:, 0] = self._ch1[: got.value]
                block[:, 1] = self._ch2[: got.value]
                member.blocks.append(block)
                member.held += got.value
                member.received += got.value
            if got.value < _DRAIN_PAIRS:
                return

    def _unit_end(self, device_id: int) -> Tuple[EndReason, str]:
        """Why a unit's recording ended by itself, in the library's words where it has them."""
        if not self.units._registered(device_id):
            return EndReason.UNIT_GONE, f"unit {device_id} went away during the group recording"
        info = RecordingInfo()
        info.size = ctypes.sizeof(RecordingInfo)
        try:
            self.lib.PELMOR_Recording_Info(device_id, ctypes.byref(info))
        except PelmorError:
            info.end_cause = 0
        words = end_words(info)
        text = f"the recording on unit {device_id} ended by itself" + (
            f": {words}" if words else "")
        if info.end_cause == END_UNIT_REMOVED:
            return EndReason.UNIT_GONE, text
        if info.end_cause == END_RING_FULL:
            return EndReason.RING_FULL, text
        if info.end_cause == END_STOPPED:
            return EndReason.UNIT_ENDED, f"unit {device_id} was stopped from outside the group"
        return EndReason.UNIT_ENDED, text


class GroupStream(DrainLoop[GroupBlock]):
    """Iterates over the rows of a running group recording, one ``GroupBlock`` per drain, until
    it ends: each block holds the rows that every unit has given since the last one.

    Leaving a ``for`` loop over it in any way (break, an exception, ``close()``) stops the
    group, whether the stream is held in a variable or not; ``ended_by`` is then STOPPED.
    Ctrl-C while such a loop runs stops the group at the loop's next step, yields the rows
    that every unit still gave and ends the loop with ``ended_by`` INTERRUPTED. ``stop()``
    stops the group; iterating further yields the rest, then ends. Every stop stops the clock
    first, then the units once their counts are equal and still.

    When a unit ends (removed, overrun, ring full) the group is stopped, the rows that every
    unit gave are yielded, and the loop ends with ``ended_by`` saying why (UNIT_GONE,
    RING_FULL, UNIT_ENDED) and ``reason`` in words, as ``GroupError.reason`` gives them for
    ``record``. Units that did not take the same samples (a missing or broken wire) end it
    with ``ended_by`` MISALIGNED, whatever else ended it: the rows are then not aligned.
    ``ended_by`` and ``reason`` are None while the stream runs; ``rows``: how many rows were
    yielded."""

    def __init__(self, run: _GroupRun, interval: float) -> None:
        self._run = run
        self._interval = interval
        self._done = False
        self._ending = False
        self._ended_by: Optional[EndReason] = None
        self.reason: Optional[str] = None
        self.rows = 0
        self.columns = run.columns
        self.names = [f"u{unit}_ch{channel}" for unit, channel in run.columns]
        self.period: float = run.period_s
        self.clock_from = run.clock_from

    @property
    def _source_stopped(self) -> bool:
        return self._run.stopped

    def _step(self, guard: InterruptGuard) -> Optional[GroupBlock]:
        if self._over():
            return None
        if self._ending:
            # Stopped: what every unit gave up to the stop, then the end.
            self._done = True
            return self._block(self._run.common())
        end = self._run.drain()
        if end is not None:
            self._finish(*end)
        elif self._run.lag() > self._run.allowed_lag():
            self._finish(EndReason.MISALIGNED, None)
        elif guard.interrupted:
            self._finish(EndReason.INTERRUPTED, None)
        if self._ending:
            self._done = True
        return self._block(self._run.common())

    def _block(self, rows: int) -> Optional[GroupBlock]:
        if rows <= 0:
            return None
        block = GroupBlock(self._run.take(rows), self.columns, self.period, self.clock_from,
                           self.rows)
        self.rows += rows
        return block

    def _finish(self, reason: EndReason, words: Optional[str]) -> None:
        """Stops the group in its order; the rows every unit still gave are yielded before the
        loop ends. Units whose counts differ then make it MISALIGNED."""
        self._ending = True
        run = self._run
        # A unit's own end leaves the counts apart anyway: no waiting for them to meet.
        run.finish(settle=reason in (EndReason.STOPPED, EndReason.INTERRUPTED))
        if not run.aligned() and not reason.early:
            reason, words = EndReason.MISALIGNED, run.misalignment()
        elif reason is EndReason.MISALIGNED:
            words = run.misalignment()
        if self._ended_by is None or reason is EndReason.MISALIGNED:
            self._ended_by = reason
            self.reason = words

    def stop(self) -> None:
        """Stops the group; iterating further yields the rows still held, then ends."""
        if not self._done and not self._ending:
            self._finish(EndReason.STOPPED, None)

    def close(self) -> None:
        """Stops the group and drops what was not yet yielded."""
        if not self._done:
            if not self._ending:
                self._finish(self._ended_by or EndReason.STOPPED, None)
            self._done = True

    def __repr__(self) -> str:
        where = "running" if self.ended_by is None else f"ended_by={self.ended_by.value!r}"
        ids = [m.id for m in self._run.members]
        return f"<pelmor.GroupStream units {ids} on the clock of {self.clock_from}, {where}>"


class Group:
    """Units whose external clock inputs are wired to D1 of ``clock_from``. Made by
    ``pelmor.group()``."""

    def __init__(self, units: "_session.Units", ids: Sequence[int], clock_from: int) -> None:
        self._units = units
        self.ids = [args.device_id(i) for i in ids]
        if not self.ids:
            raise ValueError("a group needs at least one unit")
        if len(set(self.ids)) != len(self.ids):
            raise ValueError(f"a unit is named twice in {self.ids}")
        self.clock_from = args.device_id(clock_from)
        if self.clock_from not in self.ids:
            raise ValueError("clock_from must be one of the group: its D1 feeds its own "
                             "external clock input too")

    def _run(self, channels: Sequence[int], period: Period) -> _GroupRun:
        chosen = args.channels(channels)
        low = TWO_CHANNEL_MIN_NS if len(chosen) == 2 else _MIN_PERIOD_NS
        period_ns = args.period_ns(period, "period", max(low, CLOCK_OUTPUT_NS[0]),
                                   CLOCK_OUTPUT_NS[1])
        # Units register a moment after the library is loaded: a group started at once after
        # pelmor.open() waits for them (NoUnit for one that does not come).
        for device_id in self.ids:
            self._units.wait_for(device_id, timeout=_REGISTRATION_WAIT_S)
        return _GroupRun(self._units, self.ids, self.clock_from, chosen, period_ns)

    def record(self, samples: int, *, channels: Sequence[int] = (1, 2),
               period: Period = "100us", timeout: Optional[float] = None) -> GroupRecording:
        """``samples`` rows from every unit, sampled on the clock output at ``period``.
        ``timeout`` (seconds) bounds the wait for them; None waits as long as it takes."""
        count = args.integer(samples, "samples", 1, 1 << 40)
        run = self._run(channels, period)
        run.start()
        reason: Optional[str] = None
        misaligned = False
        try:
            reason, misaligned = self._drain(run, count, timeout)
        finally:
            run.finish(settle=reason is None and not misaligned)
        # Told with every unit's count after the stop, when the clock no longer runs.
        if misaligned or (reason is None and not run.aligned()):
            reason = run.misalignment()
        rows = min(count, run.common())
        recording = GroupRecording(run.take(rows), run.columns, run.period_s, self.clock_from)
        if reason is not None:
            raise GroupError(reason, recording)
        return recording

    @staticmethod
    def _drain(run: _GroupRun, count: int,
               timeout: Optional[float]) -> Tuple[Optional[str], bool]:
        deadline = None if timeout is None else time.monotonic() + float(timeout)
        while True:
            end = run.drain()
            if end is not None:
                return end[1], False
            if run.common() >= count:
                return None, False
            if run.lag() > run.allowed_lag():
                return None, True
            if deadline is not None and time.monotonic() > deadline:
                return f"not every unit gave {count} samples within {timeout} s", False
            time.sleep(_DRAIN_INTERVAL)

    def stream(self, channels: Sequence[int] = (1, 2), period: Period = "100us", *,
               interval: float = 0.05) -> GroupStream:
        """Starts the group on the clock output at ``period`` and returns a ``GroupStream``
        that yields the rows every unit has given as ``GroupBlock``s, one per drain (every
        ``interval`` seconds). Leaving the loop stops the group; see ``GroupStream``."""
        pace = args.number(interval, "interval")
        if not 0.001 <= pace <= 10.0:
            raise ValueError(f"interval must be 0.001 ... 10 s, not {pace:g}")
        run = self._run(channels, period)
        stream = GroupStream(run, pace)
        run.start()
        return stream


def group(ids: Sequence[int], clock_from: int,
          units: Optional["_session.Units"] = None) -> Group:
    """A group of units on the clock output of ``clock_from`` (one of ``ids``), in the open
    session (``pelmor.open()``) unless ``units`` names one."""
    if units is None:
        units = _session.current()
        if units is None:
            raise RuntimeError("pelmor.group needs an open session: call pelmor.open() first")
    return Group(units, ids, clock_from)
