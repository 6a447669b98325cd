"""A recording consumed as it is drained: numpy blocks in reused buffers."""

from __future__ import annotations

import time
from typing import Iterator, Optional, Tuple

import numpy as np

from ._acquisition import Acquisition, InterruptGuard, SampleBuffer, running
from .recording import EndReason, to_volts


class Block:
    """The samples of one drain.

    ``codes``: uint16, shape (n, number of channels). Unless the stream was opened with
    ``copy=True`` this is a view into the stream's buffer, valid until the next block is
    drained: copy it (``block.codes.copy()``) to keep it. ``index``: the sample number of the
    first row, counted from the trigger sample (0), so the pre-trigger part is negative."""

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


class Stream:
    """Iterates over the blocks of a running recording until it ends.

    Leaving the loop (break, an exception, ``close()``) stops the unit. Ctrl-C while the
    stream waits for samples stops the unit, yields what was still drained and ends the loop
    with ``ended_by`` INTERRUPTED. When the recording ends by itself (unit gone, ring full,
    the unit ended it) the loop ends after the last sample and ``ended_by`` says why; it is
    None while the stream runs. ``samples``: how many samples were yielded."""

    def __init__(
        self, acquisition: Acquisition, capacity: int, interval: float, copy: bool
    ) -> None:
        self._acq = acquisition
        self._buffer = SampleBuffer(capacity, acquisition.channels)
        self._capacity = capacity
        self._interval = interval
        self._copy = copy
        self._done = False
        self._ending = False
        self._ended_by: Optional[EndReason] = None
        self.samples = 0
        self.channels: Tuple[int, ...] = acquisition.channels
        self.period: Optional[float] = acquisition.period

    def __iter__(self) -> Iterator[Block]:
        return self

    def __next__(self) -> Block:
        while True:
            block = self._step()
            if block is not None:
                return block
            if self._done:
                raise StopIteration
            time.sleep(self._interval)

    def poll(self) -> Optional[Block]:
        """One drain without waiting: a block, or None when no sample is ready (or the
        stream is over: see ``done``). For serving several streams from one loop."""
        return self._step()

    @property
    def ended_by(self) -> Optional[EndReason]:
        """Why the stream ended; None while it runs."""
        if self._ended_by is None and self._acq.stopped:
            return EndReason.STOPPED  # stopped with its session
        return self._ended_by

    @property
    def done(self) -> bool:
        return self._done or (self._acq.stopped and not self._ending)

    def _step(self) -> Optional[Block]:
        if not self._done and self._acq.stopped and not self._ending:
            # Stopped from outside: the session was closed, and the library with it.
            self._ended_by = EndReason.STOPPED
            self._done = True
        if self._done:
            return None
        with InterruptGuard() as guard:
            try:
                block = self._drain_once()
            finally:
                if guard.interrupted and not self._ending:
                    self._finish(EndReason.INTERRUPTED)
            return block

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

    def __enter__(self) -> "Stream":
        return self

    def __exit__(self, *exc: object) -> None:
        self.close()

    def __del__(self) -> None:
        try:
            self.close()
        except Exception:
            pass

    def __repr__(self) -> str:
        where = "running" if self.ended_by is None else f"ended_by={self.ended_by.value!r}"
        return f"<pelmor.Stream unit {self._acq.id} channels {self.channels}, {where}>"
