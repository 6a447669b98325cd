"""One unit's library calls, each with a way out: a call with a time-out runs on the unit's
own worker thread while the caller waits for it at most that long."""

from __future__ import annotations

import math
import queue
import threading
import time
from typing import Any, Callable, Optional

from . import _arguments as args
from .errors import CallTimeout

#: What read(), read_codes(), lines() and the line setters wait by default, in seconds. The
#: library's own transfer time-out is far longer; a unit answers these within milliseconds.
DEFAULT_TIMEOUT = 5.0


def timeout_seconds(value: object, name: str = "timeout", zero: bool = True) -> Optional[float]:
    """None (no limit) or a finite number of seconds, 0 or more (above 0 unless ``zero``)."""
    if value is None:
        return None
    seconds = args.number(value, name)
    if seconds < 0 or (seconds == 0 and not zero):
        limit = "0 s or more" if zero else "above 0 s"
        raise ValueError(f"{name} must be {limit}, not {seconds:g}")
    return seconds


class _Job:
    __slots__ = ("function", "arguments", "what", "done", "result", "error")

    def __init__(self, function: Callable[..., Any], arguments: tuple, what: str) -> None:
        self.function = function
        self.arguments = arguments
        self.what = what
        self.done = threading.Event()
        self.result: Any = None
        self.error: Optional[BaseException] = None

    def run(self) -> None:
        try:
            self.result = self.function(*self.arguments)
        except BaseException as error:  # handed to the caller, whatever it is
            self.error = error
        finally:
            self.done.set()

    def outcome(self) -> Any:
        if self.error is not None:
            raise self.error
        return self.result


class UnitCalls:
    """Serialises the library calls made on one unit. A call that the caller gave up on is
    left to finish on the worker; until it has, every further call on the unit waits for it
    (within its own time-out) and is refused with CallTimeout while it runs, so that no two
    calls on a unit ever overlap and none is sent out of order."""

    def __init__(self, device_id: int) -> None:
        self.id = device_id
        self._lock = threading.Lock()
        self._pending: Optional[_Job] = None
        self._jobs: "queue.SimpleQueue[Optional[_Job]]" = queue.SimpleQueue()
        self._worker: Optional[threading.Thread] = None

    def call(self, what: str, function: Callable[..., Any], *arguments: Any,
             timeout: Optional[float], deadline: Optional[float] = None) -> Any:
        """``function(*arguments)``: at once on this thread when ``timeout`` is None, else on
        the worker, waiting at most ``timeout`` seconds (or until ``deadline``, a
        time.monotonic() shared by the steps of one method)."""
        if deadline is None and timeout is not None:
            deadline = time.monotonic() + timeout
        self._acquire(what, deadline)
        try:
            self._settle(what, deadline)
            if timeout is None:
                return function(*arguments)
            job = _Job(function, arguments, what)
            self._submit(job)
            try:
                finished = job.done.wait(_left(deadline))
            except BaseException:  # Ctrl-C while waiting: the call goes on without us
                self._pending = job
                raise
            if not finished:
                self._pending = job
                raise CallTimeout(what, detail=(
                    f"unit {self.id} did not answer within {timeout:g} s; the next call on it "
                    "waits until the library has returned from this one"))
            return job.outcome()
        finally:
            self._lock.release()

    def settle(self, what: str, timeout: Optional[float]) -> None:
        """Waits for a call left running by a time-out; refuses with CallTimeout after
        ``timeout`` seconds (None waits as long as the library takes)."""
        deadline = None if timeout is None else time.monotonic() + timeout
        self._acquire(what, deadline)
        try:
            self._settle(what, deadline)
        finally:
            self._lock.release()

    def _acquire(self, what: str, deadline: Optional[float]) -> None:
        left = _left(deadline)
        if not self._lock.acquire(timeout=-1 if left is None else left):
            raise CallTimeout(what, detail=(
                f"another thread's call on unit {self.id} has not returned"))

    def _settle(self, what: str, deadline: Optional[float]) -> None:
        job = self._pending
        if job is None:
            return
        if not job.done.wait(_left(deadline)):
            raise CallTimeout(what, detail=(
                f"unit {self.id} has not yet answered {job.what}, which timed out before; "
                "nothing else is sent to it until it has"))
        self._pending = None

    def _submit(self, job: _Job) -> None:
        if self._worker is None or not self._worker.is_alive():
            # A daemon: a call that the library never returns from must not hold up the
            # interpreter's exit.
            self._worker = threading.Thread(target=self._serve, name=f"pelmor unit {self.id}",
                                            daemon=True)
            self._worker.start()
        self._jobs.put(job)

    def close(self) -> None:
        """Waits for a call left running, then ends the worker."""
        self.settle("closing", None)
        if self._worker is not None:
            self._jobs.put(None)  # type: ignore[arg-type]
            self._worker = None

    def _serve(self) -> None:
        while True:
            job = self._jobs.get()
            if job is None:
                return
            job.run()


def _left(deadline: Optional[float]) -> Optional[float]:
    if deadline is None:
        return None
    left = deadline - time.monotonic()
    return max(0.0, left) if math.isfinite(left) else None
