"""What every closable object and every drain loop of the package does the same way: closed
on leaving a ``with`` block and when dropped; stepped by ``for``, ``next()`` and ``poll()``
with Ctrl-C turned into an orderly stop."""

from __future__ import annotations

import time
from typing import Generic, Iterator, Optional, TypeVar

from ._acquisition import InterruptGuard
from .recording import EndReason

_Self = TypeVar("_Self", bound="Closing")
_Item = TypeVar("_Item")


class Closing:
    """``close()`` on leaving a ``with`` block, and when the object is dropped (an error in a
    close at that point is swallowed: nothing could take it)."""

    def close(self) -> None:
        raise NotImplementedError

    def __enter__(self: _Self) -> _Self:
        return self

    def __exit__(self, *exc: object) -> None:
        self.close()

    def __del__(self) -> None:
        try:
            self.close()
        except Exception:
            pass


class DrainLoop(Closing, Generic[_Item]):
    """A stream of blocks drained every ``_interval`` seconds. A subclass gives ``_step``
    (one drain: a block, or None when none is ready; it answers ``guard.interrupted`` by
    stopping; it begins with ``_over()``), ``_source_stopped`` and ``close``, and keeps
    ``_done`` (nothing more to yield), ``_ending`` (stopping: what is held is yielded, then the
    end) and ``_ended_by``."""

    _interval: float
    _done: bool
    _ending: bool
    _ended_by: Optional[EndReason]

    def _step(self, guard: InterruptGuard) -> Optional[_Item]:
        raise NotImplementedError

    @property
    def _source_stopped(self) -> bool:
        """Whether what the stream drains is stopped, by the stream or from outside."""
        raise NotImplementedError

    @property
    def ended_by(self) -> Optional[EndReason]:
        """Why the stream ended; None while it runs."""
        if self._ended_by is None and self._source_stopped and not self._ending:
            return EndReason.STOPPED  # stopped with its session
        return self._ended_by

    @property
    def done(self) -> bool:
        return self._done or (self._source_stopped and not self._ending)

    def _over(self) -> bool:
        """Whether nothing more is to be yielded; a stop from outside (the session was closed,
        and the library with it) ends the stream here as STOPPED."""
        if not self._done and self._source_stopped and not self._ending:
            self._ended_by = EndReason.STOPPED
            self._done = True
        return self._done

    def __iter__(self) -> Iterator[_Item]:
        # A generator of its own, not the stream: when the loop is left, the loop's reference
        # to it is the last one, and its finally stops the stream at once.
        return self._blocks()

    def _blocks(self) -> Iterator[_Item]:
        guard = InterruptGuard().enter()
        try:
            while True:
                block = self._step(guard)
                if block is not None:
                    yield block
                    continue
                if self._done:
                    return
                time.sleep(self._interval)
        except KeyboardInterrupt:
            if self._ended_by is None:
                self._ended_by = EndReason.INTERRUPTED
            raise
        finally:
            try:
                if guard.interrupted and self._ended_by is None:
                    self._ended_by = EndReason.INTERRUPTED
                self.close()
            finally:
                guard.exit()

    def __next__(self) -> _Item:
        while True:
            with InterruptGuard() as guard:
                block = self._step(guard)
            if block is not None:
                return block
            if self._done:
                raise StopIteration
            time.sleep(self._interval)

    def poll(self) -> Optional[_Item]:
        """One drain without waiting: a block, or None when none is ready (or the stream is
        over: see ``done``)."""
        with InterruptGuard() as guard:
            return self._step(guard)
