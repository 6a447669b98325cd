"""Checks of Python arguments, made before anything reaches the library."""

from __future__ import annotations

import math
import numbers
import re
from fractions import Fraction
from typing import Tuple, Union

import numpy as np

Period = Union[float, int, str]

DEVICE_COUNT = 16
FULL_SCALE_VOLTS = 2.5
ZERO_CODE = 2048
MAX_CODE = 4095

_UNITS_NS = {"ns": 1, "us": 1_000, "µs": 1_000, "ms": 1_000_000, "s": 1_000_000_000}
_PERIOD_TEXT = re.compile(r"^\s*([0-9]+(?:\.[0-9]*)?|\.[0-9]+)\s*(ns|us|µs|ms|s)\s*$")


def _scalar(value: object) -> object:
    """A numpy array of no dimensions as its one value; anything else as it is."""
    if isinstance(value, np.ndarray) and value.ndim == 0:
        return value.item()
    return value


def _is_bool(value: object) -> bool:
    return isinstance(value, (bool, np.bool_))


def integer(value: object, name: str, low: int, high: int) -> int:
    """An int (not a bool) within low ... high; numpy integers are ints too."""
    value = _scalar(value)
    if _is_bool(value) or not isinstance(value, numbers.Integral):
        raise TypeError(f"{name} must be an integer, not {type(value).__name__}")
    number = int(value)
    if not low <= number <= high:
        raise ValueError(f"{name} must be {low} ... {high}, not {number}")
    return number


def number(value: object, name: str) -> float:
    """A finite real number (not a bool); numpy numbers are numbers too."""
    value = _scalar(value)
    if _is_bool(value) or not isinstance(value, numbers.Real):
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
    """(1,), (2,) or (1, 2), from 1, 2 or a sequence of them (tuple, list, range or numpy
    array). The columns of a recording are always in the order CH1, CH2."""
    value = _scalar(value)
    if isinstance(value, numbers.Integral) and not _is_bool(value):
        value = (int(value),)
    if isinstance(value, np.ndarray):
        if value.ndim != 1:
            raise ValueError(f"channels must be one-dimensional, not of shape {value.shape}")
        value = value.tolist()
    if not isinstance(value, (tuple, list, range)):
        raise TypeError(f"channels must be 1, 2, (1,), (2,) or (1, 2), not {value!r}")
    if any(_is_bool(c) or not isinstance(c, numbers.Integral) for c in value):
        raise TypeError(f"channels must be channel numbers 1 and 2, not {value!r}")
    result = tuple(int(c) for c in value)
    if result == (2, 1):
        raise ValueError("channels (2, 1): the columns are always in the order CH1, CH2; "
                         "give (1, 2) and take column 1 for CH2")
    if result not in ((1,), (2,), (1, 2)):
        raise ValueError(f"channels must be (1,), (2,) or (1, 2), not {value!r}")
    return result


def channel(value: object) -> int:
    return integer(value, "channel", 1, 2)


# A level in volts becomes the code at which a trigger's condition on codes holds exactly for
# the samples whose volts satisfy the condition in volts (triggers.py picks the side). The
# float given is taken exactly: a value computed from a code, (code - 2048) / 2048 * 2.5, is
# that code's level to the last bit.


def level_position(value: object, name: str = "level") -> Fraction:
    """Where a level in volts, -2.5 ... +2.5 V, lies on the code scale: (v + 2.5) / 5 * 4096,
    exactly (0 ... 4096; a whole number when the level is a code's own volts)."""
    v = number(value, name)
    if not -FULL_SCALE_VOLTS <= v <= FULL_SCALE_VOLTS:
        raise ValueError(f"{name} must be -2.5 ... 2.5 V, not {v:g} V")
    return (Fraction(v) + Fraction(5, 2)) * 4096 / 5


def distance_position(value: object, name: str) -> Fraction:
    """Where a distance from 0 V, 0 ... 2.5 V, lies in codes from 2048: v / 2.5 * 2048."""
    v = number(value, name)
    if not 0.0 <= v <= FULL_SCALE_VOLTS:
        raise ValueError(f"{name} is a distance from 0 V: 0 ... 2.5 V, not {v:g} V")
    return Fraction(v) * 4096 / 5


def hysteresis_volts(millivolts: object) -> Fraction:
    """A hysteresis of 0 ... 50 mV, in volts."""
    mv = number(millivolts, "hysteresis_mv")
    if not 0.0 <= mv <= 50.0:
        raise ValueError(f"hysteresis_mv must be 0 ... 50 mV, not {mv:g} mV")
    return Fraction(mv) / 1000


def code_volts(code: int) -> float:
    """The volts of a code: (code - 2048) / 2048 * 2.5 (exact in a float)."""
    return (code - ZERO_CODE) * FULL_SCALE_VOLTS / ZERO_CODE
