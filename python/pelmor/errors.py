"""Result codes of the library as exceptions."""

from __future__ import annotations

from typing import Dict, Optional, Type

# The library's result codes, under the names that pelmordrv.h gives them (PELMOR_RESULT_*).
# A test holds this table against the header; each non-zero code has its exception below.
RESULT_SUCCESS = 0
RESULT_NOT_LOADED = 2
RESULT_NO_DEVICE = 6
RESULT_PARAMETER = 8
RESULT_USB = 9
RESULT_BUSY = 11
RESULT_NOT_STARTED = 13
RESULT_MEMORY_OVERFLOW = 14
RESULT_ORDER = 15
RESULT_INTERNAL = 99

RESULT_CODES: Dict[str, int] = {
    name[len("RESULT_"):]: value for name, value in dict(globals()).items()
    if name.startswith("RESULT_") and isinstance(value, int)
}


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

    code, meaning = RESULT_NOT_LOADED, "library not loaded"


class NoUnit(PelmorError, LookupError):
    """No unit is registered under the device ID (not plugged in, or unplugged)."""

    code, meaning = RESULT_NO_DEVICE, "no unit under that device ID"


class BadArgument(PelmorError, ValueError):
    """The library refused an argument as out of range."""

    code, meaning = RESULT_PARAMETER, "argument out of range"


class CommunicationError(PelmorError, IOError):
    """A USB transfer failed or timed out, or the unit's reply had the wrong length."""

    code, meaning = RESULT_USB, "USB communication error"


class Busy(PelmorError):
    """Refused because a recording is armed or running on the unit."""

    code, meaning = RESULT_BUSY, "refused while a recording runs"


class NotStarted(PelmorError):
    """Sample data for a buffer that is not recording (internal to the library)."""

    code, meaning = RESULT_NOT_STARTED, "not started"


class MemoryOverflow(PelmorError):
    """The ring filled after the trigger (internal to the library)."""

    code, meaning = RESULT_MEMORY_OVERFLOW, "ring full"


class OrderError(PelmorError):
    """CH1/CH2 words out of order (internal to the library)."""

    code, meaning = RESULT_ORDER, "CH1/CH2 data out of order"


class InternalError(PelmorError):
    """The library's worker did not start, or its capture buffer is broken."""

    code, meaning = RESULT_INTERNAL, "internal failure"


ERRORS: Dict[int, Type[PelmorError]] = {
    cls.code: cls
    for cls in (NotLoaded, NoUnit, BadArgument, CommunicationError, Busy, NotStarted,
                MemoryOverflow, OrderError, InternalError)
}
assert sorted(ERRORS) == sorted(v for v in RESULT_CODES.values() if v != RESULT_SUCCESS)


def error_for(code: int, call: str, detail: str = "") -> PelmorError:
    """The exception for a result code; PelmorError itself for a code the library never
    documented."""
    cls = ERRORS.get(code, PelmorError)
    return cls(call, code, detail)


class CallTimeout(CommunicationError, TimeoutError):
    """A call on a unit did not return within its ``timeout``: the unit does not answer.

    The library's own call goes on in the background until the library gives up (its
    transfer time-out) and may still take effect then; the next call on that unit waits for
    it (within its own ``timeout``) and raises this again while it runs, so that nothing
    reaches the unit out of order."""

    meaning = "no answer in time"


class RecordingEnded(Exception):
    """A recording ended before it was complete, and not by the caller's stop: the unit went
    away, the unit ended it (sample memory overrun or a failed exchange), or the ring filled.

    ``recording`` holds every sample drained up to then; ``recording.ended_by`` says why."""

    def __init__(self, recording: "object") -> None:
        self.recording = recording
        super().__init__(recording.ended_by.describe(  # type: ignore[attr-defined]
            len(recording), getattr(recording, "end_detail", None)))


class TriggerTimeout(TimeoutError):
    """The trigger did not fire in time; the unit was stopped. ``recording`` holds what the
    signal did until then: the newest ``pretrigger + samples`` samples before the stop (as
    many rows as the recording asked for would have had, so that the signal that did not fire
    the trigger can be looked at; fewer when the unit had not recorded that many), oldest
    first, with ``trigger_index`` None."""

    def __init__(self, timeout: float, recording: "object") -> None:
        self.recording = recording
        super().__init__(
            f"the trigger did not fire within {timeout:g} s; the unit was stopped; "
            f"the {len(recording)} samples before the stop were kept"  # type: ignore[arg-type]
        )
