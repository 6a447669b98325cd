"""Checks of Python arguments, made before anything reaches the library."""

from __future__ import annotations

import math
import numbers
import re
from typing import Tuple, Union

Period = Union[float, int, str]

DEVICE_COUNT = 16
FULL_SCALE_VOLTS = 2.5
ZERO_CODE = 2048
MAX_CODE = 4095

_UNITS_NS = {"ns": 1, "us": 1_000, "µs": 1_000, "ms": 1_000_000, "s": 1_000_000_000}
_PERIOD_TEXT = re.compile(r"^\s*([0-9]+(?:\.[0-9]*)?|\.[0-9]+)\s*(ns|us|µs|ms|s)\s*$")


def integer(value: object, name: str, low: int, high: int) -> int:
    """An int (not a bool) within low ... high."""
    if isinstance(value, bool) or not isinstance(value, numbers.Integral):
        raise TypeError(f"{name} must be an integer, not {type(value).__name__}")
    number = int(value)
    if not low <= number <= high:
        raise ValueError(f"{name} must be {low} ... {high}, not {number}")
    return number


def number(value: object, name: str) -> float:
    """A finite real number (not a bool)."""
    if isinstance(value, bool) or not isinstance(value, numbers.Real):
        raise TypeError(f"{name} must be a number, not {type(value).__name__}")
    result = float(value)
    if not math.isfinite(result):
        raise ValueError(f"{name} must be finite, not {result}")
    return result


def device_id(value: object) -> int:
    return integer(value, "device ID", 0, DEVICE_COUNT - 1)


def period_ns(period: Period, name: str, low_ns: int, high_ns: int) -> int:
    """A period in whole ns from seconds (a number) or a text with a unit: "100us", "1.5ms",
    "1s", "50000ns"."""
    if isinstance(period, str):
        match = _PERIOD_TEXT.match(period)
        if not match:
            raise ValueError(
                f"{name} {period!r} is not a period: give seconds (0.0001) or a number with a "
                "unit: ns, us, ms or s (\"100us\", \"1.5ms\")"
            )
        ns = float(match.group(1)) * _UNITS_NS[match.group(2)]
    else:
        ns = number(period, name) * 1e9
    rounded = int(math.floor(ns + 0.5))
    if not low_ns <= rounded <= high_ns:
        raise ValueError(
            f"{name} must be {format_seconds(low_ns / 1e9)} ... {format_seconds(high_ns / 1e9)}, "
            f"not {format_seconds(ns / 1e9)}"
        )
    return rounded


def format_seconds(seconds: float) -> str:
    for unit, scale in (("s", 1.0), ("ms", 1e-3), ("us", 1e-6)):
        if seconds >= scale:
            return f"{seconds / scale:g}{unit}"
    return f"{seconds * 1e9:g}ns"


def channels(value: object) -> Tuple[int, ...]:
    """(1,), (2,) or (1, 2); a single 1 or 2 is accepted too."""
    if isinstance(value, numbers.Integral) and not isinstance(value, bool):
        value = (int(value),)
    if not isinstance(value, (tuple, list)):
        raise TypeError(f"channels must be 1, 2, (1,), (2,) or (1, 2), not {value!r}")
    result = tuple(value)
    if result not in ((1,), (2,), (1, 2)):
        raise ValueError(f"channels must be (1,), (2,) or (1, 2), not {value!r}")
    return result


def channel(value: object) -> int:
    return integer(value, "channel", 1, 2)


# Volts become codes as the sample application and pelmorctl convert them: truncated toward
# zero. The small allowance keeps a value computed from a code, (code - 2048) / 2048 * 2.5,
# on that code despite rounding in the last bit.
_ALLOWANCE = 1e-9


def _truncated(value: float) -> int:
    return int(math.floor(value + _ALLOWANCE))


def level_code(volts: object, name: str = "level") -> int:
    """The code of an input level in volts, -2.5 ... +2.5 V: (v + 2.5) / 5 * 4096, truncated,
    at most 4095."""
    v = number(volts, name)
    if not -FULL_SCALE_VOLTS <= v <= FULL_SCALE_VOLTS:
        raise ValueError(f"{name} must be -2.5 ... 2.5 V, not {v:g} V")
    return min(MAX_CODE, _truncated((v + FULL_SCALE_VOLTS) / 5.0 * 4096.0))


def distance_code(volts: object, name: str) -> int:
    """A distance from 0 V in codes: v / 2.5 * 2048, truncated (0 ... 2048)."""
    v = number(volts, name)
    if not 0.0 <= v <= FULL_SCALE_VOLTS:
        raise ValueError(f"{name} is a distance from 0 V: 0 ... 2.5 V, not {v:g} V")
    return _truncated(v / FULL_SCALE_VOLTS * ZERO_CODE)


def hysteresis_code(millivolts: object) -> int:
    """A hysteresis of 0 ... 50 mV in codes: mV / 5000 * 4096, truncated (0 ... 40)."""
    mv = number(millivolts, "hysteresis_mv")
    if not 0.0 <= mv <= 50.0:
        raise ValueError(f"hysteresis_mv must be 0 ... 50 mV, not {mv:g} mV")
    return _truncated(mv / 5000.0 * 4096.0)
