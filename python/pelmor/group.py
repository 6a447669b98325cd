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

Stopping stops the clock first, then every unit, so every unit holds the same number of
samples. Units that took different numbers of samples (a missing wire) raise ``GroupError``;
so does a unit that ends (removed, overrun), which ends the group. ``GroupError.recording``
keeps the rows that every unit gave, and ``reason`` says why.
"""

from __future__ import annotations

import ctypes
import time
from typing import Dict, List, Optional, Sequence, Tuple

import numpy as np

from . import _arguments as args
from . import session as _session
from .recording import VOLTS_PER_CODE, ZERO_CODE
from .unit import CLOCK_OUTPUT_NS, TWO_CHANNEL_MIN_NS, Period

_DRAIN_PAIRS = 65536
_DRAIN_INTERVAL = 0.02
_RUNNING = (1, 2)  # PELMOR_STATE_ARMED, PELMOR_STATE_TRIGGERED
_MIN_PERIOD_NS = 50_000
_MISALIGNED = "misaligned"  # a unit fell behind the others while the clock ran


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


class GroupError(RuntimeError):
    """The group ended before it was complete, or its units did not take the same samples.
    ``recording`` holds the rows that every unit gave; ``reason`` says why."""

    def __init__(self, reason: str, recording: GroupRecording) -> None:
        self.reason = reason
        self.recording = recording
        super().__init__(f"{reason}; {len(recording)} rows that every unit gave are kept")


class _Member:
    def __init__(self, device_id: int) -> None:
        self.id = device_id
        self.blocks: List[np.ndarray] = []
        self.received = 0

    def rows(self) -> np.ndarray:
        if not self.blocks:
            return np.empty((0, 2), dtype=np.uint16)
        return np.concatenate(self.blocks)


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
        self._period_ns = 100_000
        self.clock_from = args.device_id(clock_from)
        if self.clock_from not in self.ids:
            raise ValueError("clock_from must be one of the group: its D1 feeds its own "
                             "external clock input too")

    def record(self, samples: int, *, channels: Sequence[int] = (1, 2),
               period: Period = "100us", timeout: Optional[float] = None) -> GroupRecording:
        """``samples`` rows from every unit, sampled on the clock output at ``period``.
        ``timeout`` (seconds) bounds the wait for them; None waits as long as it takes."""
        count = args.integer(samples, "samples", 1, 1 << 40)
        chosen = args.channels(channels)
        low = TWO_CHANNEL_MIN_NS if len(chosen) == 2 else _MIN_PERIOD_NS
        period_ns = args.period_ns(period, "period", max(low, CLOCK_OUTPUT_NS[0]),
                                   CLOCK_OUTPUT_NS[1])
        self._period_ns = period_ns
        lib = self._units._lib
        mode = 2 if len(chosen) == 2 else chosen[0] - 1
        members = [_Member(i) for i in self.ids]
        started: List[_Member] = []
        try:
            for member in members:
                lib.PELMOR_Trigger_Set(member.id, 0, 0, 0, 0)
                lib.PELMOR_Ad_Start(member.id, mode, 0, 0)
                started.append(member)
                lib.PELMOR_SoftTrigger(member.id)
            lib.PELMOR_ExtTimer_Set(self.clock_from, period_ns)
        except BaseException:
            self._stop(lib, started)
            raise
        reason = self._drain(lib, members, count, timeout)
        self._stop(lib, members)
        for member in members:
            self._drain_member(lib, member)
        master = next(m for m in members if m.id == self.clock_from)
        # Told with every unit's count after the stop, when the clock no longer runs.
        if reason is _MISALIGNED or (
                reason is None and any(m.received != master.received for m in members)):
            reason = self._misalignment(members, master)
        recording = self._recording(members, chosen, count, lib.PELMOR_ExtTimer(period_ns) / 1e9)
        if reason is not None:
            raise GroupError(reason, recording)
        return recording

    def _misalignment(self, members: List[_Member], master: _Member) -> str:
        off = ", ".join(f"unit {m.id} took {m.received}" for m in members
                        if m.received != master.received)
        return (f"the units are not on one clock ({off}, unit {master.id} took "
                f"{master.received}): is every unit's external clock input wired to D1 of "
                f"unit {master.id}?")

    def _drain(self, lib: ctypes.CDLL, members: List[_Member], count: int,
               timeout: Optional[float]) -> Optional[str]:
        deadline = None if timeout is None else time.monotonic() + float(timeout)
        state = ctypes.c_uint8()
        ready = ctypes.c_int32()
        while True:
            for member in members:
                lib.PELMOR_Get_Status(member.id, ctypes.byref(state), ctypes.byref(ready))
                self._drain_member(lib, member)
                if state.value not in _RUNNING:
                    if not self._units._registered(member.id):
                        return f"unit {member.id} went away during the group recording"
                    return f"the recording on unit {member.id} ended by itself"
            if min(m.received for m in members) >= count:
                return None
            # Further apart than the workers and this loop can hold them (a second of samples):
            # one of them does not see the same edges.
            lag = max(m.received for m in members) - min(m.received for m in members)
            if lag > max(4096, 1_000_000_000 // self._period_ns):
                return _MISALIGNED
            if deadline is not None and time.monotonic() > deadline:
                return f"not every unit gave {count} samples within {timeout} s"
            time.sleep(_DRAIN_INTERVAL)

    @staticmethod
    def _drain_member(lib: ctypes.CDLL, member: _Member) -> None:
        ch1 = np.empty(_DRAIN_PAIRS, dtype=np.int16)
        ch2 = np.empty(_DRAIN_PAIRS, dtype=np.int16)
        pointer = ctypes.POINTER(ctypes.c_int16)
        while True:
            got = ctypes.c_int32(_DRAIN_PAIRS)
            lib.PELMOR_Get_Data(member.id, ch1.ctypes.data_as(pointer),
                                ch2.ctypes.data_as(pointer), ctypes.byref(got))
            if got.value:
                block = np.empty((got.value, 2), dtype=np.uint16)
                block[:, 0] = ch1[: got.value]
                block[:, 1] = ch2[: got.value]
                member.blocks.append(block)
                member.received += got.value
            if got.value < _DRAIN_PAIRS:
                return

    def _stop(self, lib: ctypes.CDLL, members: List[_Member]) -> None:
        # The clock first (D1 an input again ends the clock output), then every unit.
        for call, arguments in [(lib.PELMOR_DIO_Dir, (self.clock_from, 1, 0))] + [
                (lib.PELMOR_Ad_Stop, (m.id,)) for m in members]:
            try:
                call(*arguments)
            except Exception:
                pass

    def _recording(self, members: List[_Member], chosen: Tuple[int, ...], count: int,
                   period_s: float) -> GroupRecording:
        per_unit: Dict[int, np.ndarray] = {m.id: m.rows() for m in members}
        rows = min([count] + [len(r) for r in per_unit.values()])
        picked = [c - 1 for c in chosen]
        codes = np.concatenate([per_unit[m.id][:rows][:, picked] for m in members], axis=1)
        columns = [(m.id, c) for m in members for c in chosen]
        return GroupRecording(np.ascontiguousarray(codes), columns, period_s, self.clock_from)


def group(ids: Sequence[int], clock_from: int,
          units: Optional["_session.Units"] = None) -> Group:
    """A group of units on the clock output of ``clock_from`` (one of ``ids``), in the open
    session (``pelmor.open()``) unless ``units`` names one."""
    if units is None:
        current = _session._open_session() if _session._open_session is not None else None
        if current is None or current.closed:
            raise RuntimeError("pelmor.group needs an open session: call pelmor.open() first")
        units = current
    return Group(units, ids, clock_from)
