"""What starts a recording. Pass one of these as ``trigger=`` to ``Unit.record`` or
``Unit.stream``; levels are in volts (-2.5 ... +2.5 V), hysteresis in millivolts.

A level is honoured exactly: it becomes the code at which the library's condition on codes
holds for just the samples whose volts satisfy the trigger's condition in volts (a level
between two codes fires on its own side of them). ``settings()`` shows the codes. Rising and
Falling fire strictly past the level, Above and Below at it too.

The signal triggers examine a sample only once the pre-trigger history is full: the first
``pretrigger`` samples of a recording neither fire it nor count as having been at or beyond the
hysteresis, so a crossing while the history fills is not seen; Above, Below, Inside and
Outside fire at the first sample examined if their condition holds then.
"""

from __future__ import annotations

import math
from dataclasses import dataclass
from fractions import Fraction
from typing import Tuple

from . import _arguments as args

# The library's trigger types.
_SOFT, _EXT_RISING, _EXT_FALLING, _EXT_EITHER = 0, 1, 2, 3
_RISING, _FALLING, _ABOVE, _BELOW, _INSIDE, _OUTSIDE = 4, 5, 6, 7, 8, 9


class Trigger:
    """Base of the trigger kinds. ``settings()`` gives what the library is told:
    (type, level code, hysteresis code, examined channel 1 or 2)."""

    fires_at_start = False

    def settings(self) -> Tuple[int, int, int, int]:
        raise NotImplementedError

    @property
    def examines_signal(self) -> bool:
        """Whether the trigger looks at the samples of its channel (Rising ... Outside)."""
        return self.settings()[0] >= _RISING


@dataclass(frozen=True)
class Soft(Trigger):
    """Starts at once: the recording is triggered as soon as the pre-trigger history is full."""

    fires_at_start = True

    def settings(self) -> Tuple[int, int, int, int]:
        return (_SOFT, 0, 0, 1)


@dataclass(frozen=True)
class External(Trigger):
    """An edge on the unit's external-trigger input: ``edge`` is "rising", "falling" or
    "either"."""

    edge: str = "rising"

    def settings(self) -> Tuple[int, int, int, int]:
        kinds = {"rising": _EXT_RISING, "falling": _EXT_FALLING, "either": _EXT_EITHER}
        if self.edge not in kinds:
            raise ValueError(f"edge must be 'rising', 'falling' or 'either', not {self.edge!r}")
        return (kinds[self.edge], 0, 0, 1)


def _fmt(volts: Fraction) -> str:
    return f"{float(volts):.6g} V"


@dataclass(frozen=True)
class Rising(Trigger):
    """Fires at the first sample above ``level`` (strictly: a sample exactly at the level does
    not fire), once a sample at or below ``level - hysteresis`` has been seen (the hysteresis
    keeps noise around the level from firing it; 0 ... 50 mV).

    In codes (``settings()``): the level code is the highest code at or below the level, so
    "code > level code" holds exactly for the samples above the level; the hysteresis code
    reaches down to the highest code at or below ``level - hysteresis``."""

    channel: int = 1
    level: float = 0.0
    hysteresis_mv: float = 0.0

    def settings(self) -> Tuple[int, int, int, int]:
        position = args.level_position(self.level)
        hysteresis = args.hysteresis_volts(self.hysteresis_mv)
        code = math.floor(position)
        if code >= args.MAX_CODE:
            raise ValueError(f"no sample code lies above {_fmt(Fraction(self.level))}: "
                             f"the highest is {args.code_volts(args.MAX_CODE):.6g} V")
        arming = math.floor(position - hysteresis * 4096 / 5)
        if arming < 0:
            raise ValueError(f"level {self.level:g} V leaves no room for the hysteresis below "
                             "it: no sample code lies at or below "
                             f"{_fmt(Fraction(self.level) - hysteresis)}")
        return (_RISING, code, code - arming, args.channel(self.channel))


@dataclass(frozen=True)
class Falling(Trigger):
    """Fires at the first sample below ``level`` (strictly), once a sample at or above
    ``level + hysteresis`` has been seen.

    In codes: the level code is the lowest code at or above the level, so "code < level code"
    holds exactly for the samples below the level; the hysteresis code reaches up to the
    lowest code at or above ``level + hysteresis``."""

    channel: int = 1
    level: float = 0.0
    hysteresis_mv: float = 0.0

    def settings(self) -> Tuple[int, int, int, int]:
        position = args.level_position(self.level)
        hysteresis = args.hysteresis_volts(self.hysteresis_mv)
        code = math.ceil(position)
        if code <= 0:
            raise ValueError(f"no sample code lies below {_fmt(Fraction(self.level))}")
        arming = math.ceil(position + hysteresis * 4096 / 5)
        if arming > args.MAX_CODE:
            raise ValueError(f"level {self.level:g} V leaves no room for the hysteresis above "
                             "it: no sample code lies at or above "
                             f"{_fmt(Fraction(self.level) + hysteresis)}")
        return (_FALLING, code, arming - code, args.channel(self.channel))


@dataclass(frozen=True)
class Above(Trigger):
    """Fires at the first sample at or above ``level`` (at once if the signal is there
    already). In codes: the lowest code at or above the level."""

    channel: int = 1
    level: float = 0.0

    def settings(self) -> Tuple[int, int, int, int]:
        code = math.ceil(args.level_position(self.level))
        if code > args.MAX_CODE:
            raise ValueError(f"no sample code lies at or above {_fmt(Fraction(self.level))}: "
                             f"the highest is {args.code_volts(args.MAX_CODE):.6g} V")
        return (_ABOVE, code, 0, args.channel(self.channel))


@dataclass(frozen=True)
class Below(Trigger):
    """Fires at the first sample at or below ``level``. In codes: the highest code at or
    below the level."""

    channel: int = 1
    level: float = 0.0

    def settings(self) -> Tuple[int, int, int, int]:
        # Every code lies at or below a level at the top of the range (+2.5 V is 4096).
        code = min(args.MAX_CODE, math.floor(args.level_position(self.level)))
        return (_BELOW, code, 0, args.channel(self.channel))


@dataclass(frozen=True)
class Inside(Trigger):
    """Fires at the first sample within ``within`` volts of 0 V, that distance included. In
    codes: the largest distance from code 2048 that lies within it."""

    channel: int = 1
    within: float = 0.0

    def settings(self) -> Tuple[int, int, int, int]:
        distance = math.floor(args.distance_position(self.within, "within"))
        return (_INSIDE, distance, 0, args.channel(self.channel))


@dataclass(frozen=True)
class Outside(Trigger):
    """Fires at the first sample at least ``beyond`` volts away from 0 V. In codes: the
    smallest distance from code 2048 that reaches it."""

    channel: int = 1
    beyond: float = 0.0

    def settings(self) -> Tuple[int, int, int, int]:
        distance = math.ceil(args.distance_position(self.beyond, "beyond"))
        return (_OUTSIDE, distance, 0, args.channel(self.channel))


def trigger_settings(trigger: object) -> Tuple[int, int, int, int]:
    if not isinstance(trigger, Trigger):
        raise TypeError(
            "trigger must be pelmor.Soft(), External(...), Rising(...), Falling(...), "
            f"Above(...), Below(...), Inside(...) or Outside(...), not {trigger!r}"
        )
    return trigger.settings()
