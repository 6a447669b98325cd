"""A recording consumed as it is drained: numpy blocks, one per drain."""

from __future__ import annotations

from typing import Optional, Tuple

import numpy as np

from ._acquisition import Acquisition, InterruptGuard, SampleBuffer, running
from ._loop import DrainLoop
from .recording import EndReason, to_volts


class Block:
    """The samples of one drain.

    ``codes``: uint16, shape (n, number of channels). It owns its data unless the stream was
    opened with ``out=`` (then it is a view of that array) or ``copy=False`` (then it is a
    read-only view into the stream's buffer); a view is valid until the next block is
    drained. ``index``: the sample number of the first row, counted from the trigger sample
    (0), so the pre-trigger part is negative."""

    __slots__ = ("codes", "index", "period")

    def __init__(self, codes: np.ndarray, index: int, period: Optional[float]) -> None:
        self.codes = codes
        self.index = index
        self.period = period

    def __len__(self) -> int:
        return int(self.codes.shape[0])

    def __repr__(self) -> str:
        return f"<pelmor.Block {len(self)} samples from index {self.index}>"

    @property
    def volts(self) -> np.ndarray:
        return to_volts(self.codes)

    @property
    def t(self) -> np.ndarray:
        """Seconds from the trigger sample."""
        if self.period is None:
            raise ValueError("recorded on the external clock: the sample period is unknown")
        return (np.arange(len(self), dtype=np.float64) + self.index) * self.period


class Stream(DrainLoop[Block]):
    """Iterates over the blocks of a running recording until it ends.

    Leaving a ``for`` loop over it in any way (break, an exception, ``close()``) stops the
    unit, whether the stream is held in a variable or not; ``ended_by`` is then STOPPED.
    Ctrl-C while such a loop runs, in the wait for samples or in the loop's body, stops the
    unit at the loop's next step, yields what was still drained and ends the loop with
    ``ended_by`` INTERRUPTED; the unit is idle afterwards (a second Ctrl-C before that raises
    KeyboardInterrupt as usual). When the recording ends by itself (unit gone, ring full, the
    unit ended it) the loop ends after the last sample and ``ended_by`` says why; it is None
    while the stream runs. ``samples``: how many samples were yielded.

    ``next(stream)`` and ``poll()`` step it by hand; Ctrl-C is then kept from a drain only,
    and the stream runs until ``stop()`` or ``close()`` (or until it is dropped)."""

    def __init__(
        self, acquisition: Acquisition, buffer: SampleBuffer, interval: float, *,
        copy: bool, read_only: bool
    ) -> None:
        self._acq = acquisition
        self._buffer = buffer
        self._capacity = buffer.rows
        self._interval = interval
        self._copy = copy
        self._read_only = read_only
        self._done = False
        self._ending = False
        self._ended_by: Optional[EndReason] = None
        self.samples = 0
        self.channels: Tuple[int, ...] = acquisition.channels
        self.period: Optional[float] = acquisition.period

    @property
    def _source_stopped(self) -> bool:
        return self._acq.stopped

    def _step(self, guard: InterruptGuard) -> Optional[Block]:
        if self._over():
            return None
        try:
            return self._drain_once()
        finally:
            if guard.interrupted and not self._ending:
                self._finish(EndReason.INTERRUPTED)

    def _drain_once(self) -> Optional[Block]:
        state, _ = self._acq.status()
        count = self._acq.drain(self._buffer, 0, self._capacity)
        if count:
            return self._block(count)
        # The state was read before the drain: when it says over, everything is drained.
        if self._ending or not running(state):
            if not self._ending:
                self._finish(self._acq.end_reason())
                return self._drain_once()
            self._done = True
        return None

    def _block(self, count: int) -> Block:
        codes = self._buffer.codes(0, count)
        if self._copy:
            codes = codes.copy()
        elif self._read_only:
            codes = codes.view()
            codes.flags.writeable = False
        index = self.samples - (self._acq.pretrigger if self._acq.fired() else 0)
        self.samples += count
        return Block(codes, index, self.period)

    def _finish(self, reason: EndReason) -> None:
        """Stops the unit; the samples still held are yielded before the loop ends."""
        self._ending = True
        if self._ended_by is None:
            self._ended_by = reason
        self._acq.stop()

    def stop(self) -> None:
        """Stops the unit; iterating further yields the samples still held, then ends."""
        if not self._done and not self._ending:
            self._finish(EndReason.STOPPED)

    def close(self) -> None:
        """Stops the unit and drops what was not yet yielded."""
        if not self._done:
            if not self._ending:
                self._finish(EndReason.STOPPED)
            self._done = True

    def __repr__(self) -> str:
        where = "running" if self.ended_by is None else f"ended_by={self.ended_by.value!r}"
        return f"<pelmor.Stream unit {self._acq.id} channels {self.channels}, {where}>"
