"""Result codes of the library as exceptions."""

from __future__ import annotations

from typing import Dict, Optional, Type


class PelmorError(Exception):
    """A library call answered a result code other than 0.

    Attributes: ``code`` (the result code), ``meaning`` (what the code says) and ``call``
    (the function and its arguments, as it was called)."""

    code: int = -1
    meaning: str = "unknown result code"

    def __init__(self, call: str, code: Optional[int] = None, detail: str = "") -> None:
        if code is not None:
            self.code = code
        self.call = call
        self.detail = detail
        text = f"{call}: {self.meaning} ({self.code})"
        super().__init__(text + (f"; {detail}" if detail else ""))


class NotLoaded(PelmorError):
    """The library is not loaded: the session was closed, or never opened."""

    code, meaning = 2, "library not loaded"


class NoUnit(PelmorError, LookupError):
    """No unit is registered under the device ID (not plugged in, or unplugged)."""

    code, meaning = 6, "no unit under that device ID"


class BadArgument(PelmorError, ValueError):
    """The library refused an argument as out of range."""

    code, meaning = 8, "argument out of range"


class CommunicationError(PelmorError, IOError):
    """A USB transfer failed or timed out, or the unit's reply had the wrong length."""

    code, meaning = 9, "USB communication error"


class Busy(PelmorError):
    """Refused because a recording is armed or running on the unit."""

    code, meaning = 11, "refused while a recording runs"


class NotStarted(PelmorError):
    """Sample data for a buffer that is not recording (internal to the library)."""

    code, meaning = 13, "not started"


class MemoryOverflow(PelmorError):
    """The ring filled after the trigger (internal to the library)."""

    code, meaning = 14, "ring full"


class OrderError(PelmorError):
    """CH1/CH2 words out of order (internal to the library)."""

    code, meaning = 15, "CH1/CH2 data out of order"


class InternalError(PelmorError):
    """The library's worker did not start, or its capture buffer is broken."""

    code, meaning = 99, "internal failure"


ERRORS: Dict[int, Type[PelmorError]] = {
    cls.code: cls
    for cls in (NotLoaded, NoUnit, BadArgument, CommunicationError, Busy, NotStarted,
                MemoryOverflow, OrderError, InternalError)
}


def error_for(code: int, call: str, detail: str = "") -> PelmorError:
    """The exception for a result code; PelmorError itself for a code the library never
    documented."""
    cls = ERRORS.get(code, PelmorError)
    return cls(call, code, detail)


def check(code: int, call: str) -> None:
    """Raises the exception of a non-zero result code."""
    if code != 0:
        raise error_for(code, call)


class RecordingEnded(Exception):
    """A recording ended before it was complete, and not by the caller's stop: the unit went
    away, the unit ended it (sample memory overrun or a failed exchange), or the ring filled.

    ``recording`` holds every sample drained up to then; ``recording.ended_by`` says why."""

    def __init__(self, recording: "object") -> None:
        self.recording = recording
        super().__init__(recording.ended_by.describe(len(recording)))  # type: ignore[attr-defined]


class TriggerTimeout(TimeoutError):
    """The trigger did not fire in time. The unit was stopped; ``recording`` holds the
    pre-trigger history that was kept (no trigger sample)."""

    def __init__(self, timeout: float, recording: "object") -> None:
        self.recording = recording
        super().__init__(f"the trigger did not fire within {timeout:g} s; the unit was stopped")
