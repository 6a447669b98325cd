"""What a recording file says about itself: the unit, the settings, the clock and why the
recording ended. One list of fields, the same keys and types in every format that pelmorctl
and this package write (HDF5 attributes, CSV comment lines, JSON members)."""

from __future__ import annotations

import dataclasses
import math
import re
from dataclasses import dataclass
from typing import Dict, List, Optional, Tuple, Union

FORMAT_NAME = "pelmor-recording 1"
VOLTS_SCALE = 2.5 / 2048.0  # volts = (code + VOLTS_OFFSET_CODE) * VOLTS_SCALE
VOLTS_OFFSET_CODE = -2048.0

# The library's trigger types by the names the files (and pelmorctl's --trigger) use.
TRIGGER_NAMES = ("soft", "ext-rising", "ext-falling", "ext-edge", "rising", "falling", "above",
                 "below", "inside", "outside")

_CHANNEL_TEXT = {(1,): "CH1", (2,): "CH2", (1, 2): "CH1,CH2"}
_CHANNELS_OF_TEXT = {text: channels for channels, text in _CHANNEL_TEXT.items()}
_INTEGER = re.compile(r"-?[0-9]+")

Value = Union[int, float, str]


@dataclass(frozen=True)
class Description:
    """The description of one recording. A field that is not known is None.

    ``channels``: the recorded channels, (1,), (2,) or (1, 2), in the column order.
    ``requested_period_ns``: the sample period asked for; 0 for the unit's external clock.
    ``actual_period_ns``: the period the unit samples at (None: external clock, not measured).
    ``trigger_type``: "soft", "ext-rising", "ext-falling", "ext-edge", "rising", "falling",
    "above", "below", "inside" or "outside"; ``trigger_level_code`` and
    ``trigger_hysteresis_code`` are the codes the library was told.
    ``trigger_sample_index``: the row of the trigger sample (None: it never fired).
    The host times of sample 0 and of the trigger are on CLOCK_MONOTONIC (ns) and in UTC
    (ISO 8601 text), ``time_error_bound_ns`` bounds their error. ``end_cause``: why the
    recording ended, in words. ``written_by``: the program (and version) that recorded it."""

    channels: Tuple[int, ...] = (1, 2)
    unit_id: Optional[int] = None
    unit_identity: Optional[str] = None
    requested_period_ns: int = 0
    actual_period_ns: Optional[float] = None
    trigger_type: str = "soft"
    trigger_channel: int = 1
    trigger_level_code: int = 0
    trigger_hysteresis_code: int = 0
    pre_trigger_samples: int = 0
    trigger_sample_index: Optional[int] = None
    start_time_monotonic_ns: Optional[int] = None
    start_time_utc: Optional[str] = None
    trigger_time_monotonic_ns: Optional[int] = None
    trigger_time_utc: Optional[str] = None
    time_error_bound_ns: Optional[int] = None
    end_cause: Optional[str] = None
    sample_count: Optional[int] = None
    library_version: Optional[str] = None
    written_by: Optional[str] = None

    def __post_init__(self) -> None:
        if tuple(self.channels) not in _CHANNEL_TEXT:
            raise ValueError(f"channels must be (1,), (2,) or (1, 2), not {self.channels!r}")
        object.__setattr__(self, "channels", tuple(int(c) for c in self.channels))

    @property
    def clock_source(self) -> str:
        """"external" (the unit's clock input) or "internal"."""
        return "external" if self.requested_period_ns == 0 else "internal"

    @property
    def sample_rate_hz(self) -> Optional[float]:
        if self.actual_period_ns is None or self.actual_period_ns <= 0:
            return None
        return 1e9 / self.actual_period_ns

    @property
    def channel_names(self) -> str:
        """"CH1", "CH2" or "CH1,CH2"."""
        return _CHANNEL_TEXT[self.channels]

    def replace(self, **changes: object) -> "Description":
        return dataclasses.replace(self, **changes)  # type: ignore[arg-type]

    def fields(self) -> List[Tuple[str, Value]]:
        """The typed fields in the files' order; fields that are not known are left out."""
        out: List[Tuple[str, Value]] = []

        def add(key: str, value: Optional[Value]) -> None:
            if value is not None and value != "":
                out.append((key, value))

        add("format", FORMAT_NAME)
        add("unit_id", None if self.unit_id is None else int(self.unit_id))
        add("unit_identity", self.unit_identity)
        add("channels", self.channel_names)
        add("clock_source", self.clock_source)
        add("requested_period_ns", int(self.requested_period_ns))
        rate = self.sample_rate_hz
        if rate is not None:
            add("actual_period_ns", float(self.actual_period_ns))  # type: ignore[arg-type]
            add("sample_rate_hz", rate)
        add("trigger_type", self.trigger_type)
        add("trigger_channel", int(self.trigger_channel))
        add("trigger_level_code", int(self.trigger_level_code))
        add("trigger_hysteresis_code", int(self.trigger_hysteresis_code))
        add("pre_trigger_samples", int(self.pre_trigger_samples))
        for key in ("trigger_sample_index", "start_time_monotonic_ns"):
            add(key, _optional_int(getattr(self, key)))
        add("start_time_utc", self.start_time_utc)
        add("trigger_time_monotonic_ns", _optional_int(self.trigger_time_monotonic_ns))
        add("trigger_time_utc", self.trigger_time_utc)
        add("time_error_bound_ns", _optional_int(self.time_error_bound_ns))
        add("end_cause", self.end_cause)
        add("sample_count", _optional_int(self.sample_count))
        add("volts_scale", VOLTS_SCALE)
        add("volts_offset_code", VOLTS_OFFSET_CODE)
        add("units", "V")
        add("library_version", self.library_version)
        add("written_by", self.written_by)
        return out

    @classmethod
    def from_fields(cls, fields: Dict[str, str]) -> "Description":
        """The description from the fields' text forms (as CSV comments give them). Unknown
        keys are ignored; a known key whose value does not parse raises ValueError."""

        def integer(key: str) -> Optional[int]:
            text = fields.get(key)
            if text is None:
                return None
            if not _INTEGER.fullmatch(text):
                raise ValueError(f"metadata field {key}: not an integer: {text}")
            return int(text)

        def real(key: str) -> Optional[float]:
            text = fields.get(key)
            if text is None:
                return None
            try:
                value = float(text)
            except ValueError:
                value = math.nan
            if not math.isfinite(value) or text != text.strip():
                raise ValueError(f"metadata field {key}: not a number: {text}")
            return value

        def text(key: str) -> Optional[str]:
            value = fields.get(key)
            return value if value else None

        values: Dict[str, object] = {}
        channels = fields.get("channels")
        if channels is not None:
            if channels not in _CHANNELS_OF_TEXT:
                raise ValueError(
                    f"metadata field channels: not CH1, CH2 or CH1,CH2: {channels}")
            values["channels"] = _CHANNELS_OF_TEXT[channels]
        for key in ("unit_id", "requested_period_ns", "trigger_channel", "trigger_level_code",
                    "trigger_hysteresis_code", "pre_trigger_samples", "trigger_sample_index",
                    "start_time_monotonic_ns", "trigger_time_monotonic_ns",
                    "time_error_bound_ns", "sample_count"):
            value = integer(key)
            if value is not None:
                values[key] = value
        period = real("actual_period_ns")
        if period is not None and period > 0:
            values["actual_period_ns"] = period
        for key in ("unit_identity", "trigger_type", "start_time_utc", "trigger_time_utc",
                    "end_cause", "library_version", "written_by"):
            value = text(key)
            if value is not None:
                values[key] = value
        return cls(**values)  # type: ignore[arg-type]


def _optional_int(value: Optional[int]) -> Optional[int]:
    return None if value is None else int(value)


def field_text(value: Value) -> str:
    """A value's text form, as CSV comments and the sigrok metadata write it: integers in
    decimal, reals with 17 significant digits ("%.17g"), texts as they are."""
    if isinstance(value, bool):
        raise TypeError("a field is never a bool")
    if isinstance(value, int):
        return str(value)
    if isinstance(value, float):
        return "%.17g" % value
    return value
