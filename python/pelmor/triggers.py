"""What starts a recording. Pass one of these as ``trigger=`` to ``Unit.record`` or
``Unit.stream``; levels are in volts (-2.5 ... +2.5 V), hysteresis in millivolts."""

from __future__ import annotations

from dataclasses import dataclass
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


@dataclass(frozen=True)
class Rising(Trigger):
    """The signal crosses ``level`` upwards, after it has been at or below
    ``level - hysteresis`` (the hysteresis keeps noise from firing it)."""

    channel: int = 1
    level: float = 0.0
    hysteresis_mv: float = 0.0

    def settings(self) -> Tuple[int, int, int, int]:
        hyst = args.hysteresis_code(self.hysteresis_mv)
        code = args.level_code(self.level)
        if code < hyst:
            raise ValueError(f"level {self.level:g} V leaves no room for the hysteresis below it")
        return (_RISING, code, hyst, args.channel(self.channel))


@dataclass(frozen=True)
class Falling(Trigger):
    """The signal crosses ``level`` downwards, after it has been at or above
    ``level + hysteresis``."""

    channel: int = 1
    level: float = 0.0
    hysteresis_mv: float = 0.0

    def settings(self) -> Tuple[int, int, int, int]:
        hyst = args.hysteresis_code(self.hysteresis_mv)
        code = args.level_code(self.level)
        if code + hyst > args.MAX_CODE:
            raise ValueError(f"level {self.level:g} V leaves no room for the hysteresis above it")
        return (_FALLING, code, hyst, args.channel(self.channel))


@dataclass(frozen=True)
class Above(Trigger):
    """The first sample at or above ``level`` (fires at once if the signal is there already)."""

    channel: int = 1
    level: float = 0.0

    def settings(self) -> Tuple[int, int, int, int]:
        return (_ABOVE, args.level_code(self.level), 0, args.channel(self.channel))


@dataclass(frozen=True)
class Below(Trigger):
    """The first sample at or below ``level``."""

    channel: int = 1
    level: float = 0.0

    def settings(self) -> Tuple[int, int, int, int]:
        return (_BELOW, args.level_code(self.level), 0, args.channel(self.channel))


@dataclass(frozen=True)
class Inside(Trigger):
    """The first sample within ``within`` volts of 0 V."""

    channel: int = 1
    within: float = 0.0

    def settings(self) -> Tuple[int, int, int, int]:
        return (_INSIDE, args.distance_code(self.within, "within"), 0, args.channel(self.channel))


@dataclass(frozen=True)
class Outside(Trigger):
    """The first sample at least ``beyond`` volts away from 0 V."""

    channel: int = 1
    beyond: float = 0.0

    def settings(self) -> Tuple[int, int, int, int]:
        return (_OUTSIDE, args.distance_code(self.beyond, "beyond"), 0, args.channel(self.channel))


def trigger_settings(trigger: object) -> Tuple[int, int, int, int]:
    if not isinstance(trigger, Trigger):
        raise TypeError(
            "trigger must be pelmor.Soft(), External(...), Rising(...), Falling(...), "
            f"Above(...), Below(...), Inside(...) or Outside(...), not {trigger!r}"
        )
    return trigger.settings()
