"""Trigger levels in volts fire on the right side of the codes, for every signal trigger kind.

Each case drives CH1 with a counter (one code per sample, up or down from a chosen code) and
CH2 with the simulator's pseudo-random pattern, which tells the exact sample number of every
row. The sample a trigger must fire on is worked out here from its condition in volts, in
exact arithmetic, and compared with the sample the recording put at its trigger index."""

from __future__ import annotations

from fractions import Fraction
from typing import Iterator

import numpy as np
import pytest

import pelmor
from conftest import Simulator

ROWS_AFTER = 8  # enough pseudo-random codes to tell the sample number
CH2_SEED = 2
MASK64 = (1 << 64) - 1


def splitmix64(seed: int, n: int) -> int:
    z = (seed + (n + 1) * 0x9E3779B97F4A7C15) & MASK64
    z = ((z ^ (z >> 30)) * 0xBF58476D1CE4E5B9) & MASK64
    z = ((z ^ (z >> 27)) * 0x94D049BB133111EB) & MASK64
    return z ^ (z >> 31)


def counter(start: int, step: int, n: int) -> int:
    return (start + n * step) % 4096


def volts(code: int) -> Fraction:
    return Fraction(code - 2048, 2048) * Fraction(5, 2)


def cv(code: int) -> float:
    """A code's own level in volts (exact as a float)."""
    return float(volts(code))


def fires_at(trigger: pelmor.Trigger, start: int, step: int, pretrigger: int) -> int:
    """The first sample, from the end of the pre-trigger history on, that the trigger's
    condition in volts fires on."""
    armed = False
    for n in range(pretrigger, pretrigger + 3 * 4096):
        v = volts(counter(start, step, n))
        if isinstance(trigger, pelmor.Rising):
            level, hysteresis = Fraction(trigger.level), Fraction(trigger.hysteresis_mv) / 1000
            if armed and v > level:
                return n
            armed = armed or v <= level - hysteresis
        elif isinstance(trigger, pelmor.Falling):
            level, hysteresis = Fraction(trigger.level), Fraction(trigger.hysteresis_mv) / 1000
            if armed and v < level:
                return n
            armed = armed or v >= level + hysteresis
        elif isinstance(trigger, pelmor.Above) and v >= Fraction(trigger.level):
            return n
        elif isinstance(trigger, pelmor.Below) and v <= Fraction(trigger.level):
            return n
        elif isinstance(trigger, pelmor.Inside) and abs(v) <= Fraction(trigger.within):
            return n
        elif isinstance(trigger, pelmor.Outside) and abs(v) >= Fraction(trigger.beyond):
            return n
    raise AssertionError(f"{trigger} never fires on this signal")


UP, DOWN = 1, -1
H16 = 16 * 5 / 4096 * 1000  # 16 codes in mV (19.53125): level - hysteresis lands on a code

# (name, trigger on CH1, counter start code, step, pre-trigger samples)
CASES = [
    # Rising: strictly above the level; armed at or below level - hysteresis.
    ("rising on a code", pelmor.Rising(level=cv(2458)), 2440, UP, 0),
    ("rising between codes", pelmor.Rising(level=0.3), 2280, UP, 0),
    ("rising at -2.5 V", pelmor.Rising(level=-2.5), 4090, UP, 0),
    ("rising at the top code but one", pelmor.Rising(level=cv(4094)), 4080, UP, 0),
    ("rising, armed just at the hysteresis", pelmor.Rising(level=cv(2458), hysteresis_mv=20),
     2441, UP, 0),
    ("rising, one code short of the hysteresis",
     pelmor.Rising(level=cv(2458), hysteresis_mv=20), 2442, UP, 0),
    ("rising, hysteresis ending on a code", pelmor.Rising(level=cv(2458), hysteresis_mv=H16),
     2442, UP, 0),
    ("rising, hysteresis between codes", pelmor.Rising(level=0.3, hysteresis_mv=0.5), 2293, UP,
     0),
    # Falling: strictly below; armed at or above level + hysteresis.
    ("falling on a code", pelmor.Falling(level=cv(1229)), 1240, DOWN, 0),
    ("falling between codes", pelmor.Falling(level=0.3), 2300, DOWN, 0),
    ("falling at the bottom code but one", pelmor.Falling(level=cv(1)), 5, DOWN, 0),
    ("falling at +2.49 V", pelmor.Falling(level=2.49), 4095, DOWN, 0),
    ("falling, hysteresis ending on a code", pelmor.Falling(level=cv(1229), hysteresis_mv=H16),
     1245, DOWN, 0),
    ("falling, one code short of the hysteresis",
     pelmor.Falling(level=cv(1229), hysteresis_mv=H16), 1244, DOWN, 0),
    ("falling, hysteresis between codes", pelmor.Falling(level=0.3, hysteresis_mv=20), 2311,
     DOWN, 0),
    # Above and Below include the level.
    ("above on a code", pelmor.Above(level=cv(1500)), 1490, UP, 0),
    ("above between codes", pelmor.Above(level=0.3), 2280, UP, 0),
    ("above at -2.5 V", pelmor.Above(level=-2.5), 4093, UP, 0),
    ("above at the top code", pelmor.Above(level=cv(4095)), 4090, UP, 0),
    ("below on a code", pelmor.Below(level=cv(1229)), 1240, DOWN, 0),
    ("below between codes", pelmor.Below(level=-0.3), 1810, DOWN, 0),
    ("below at -2.5 V", pelmor.Below(level=-2.5), 5, DOWN, 0),
    ("below at +2.5 V", pelmor.Below(level=2.5), 3000, DOWN, 0),
    # Inside and Outside: distances from 0 V, the distance included.
    ("inside on a code", pelmor.Inside(within=cv(2048 + 700)), 1340, UP, 0),
    ("inside between codes, from above", pelmor.Inside(within=0.1), 2140, DOWN, 0),
    ("inside 0 V", pelmor.Inside(within=0.0), 2040, UP, 0),
    ("inside 2.5 V", pelmor.Inside(within=2.5), 4095, UP, 0),
    ("outside on a code", pelmor.Outside(beyond=cv(2048 + 700)), 2740, UP, 0),
    ("outside between codes", pelmor.Outside(beyond=0.1), 2120, UP, 0),
    ("outside between codes, below 0 V", pelmor.Outside(beyond=0.1), 1975, DOWN, 0),
    ("outside 0 V", pelmor.Outside(beyond=0.0), 2048, UP, 0),
    ("outside 2.5 V", pelmor.Outside(beyond=2.5), 4090, UP, 0),
    # While the pre-trigger history fills nothing is examined: a level condition that
    # already holds fires at the first sample after it, a crossing in it is not seen, and a
    # sample at or beyond the hysteresis in it does not arm Rising or Falling.
    ("above reached in the history", pelmor.Above(level=cv(1500)), 1490, UP, 20),
    ("rising crossed in the history", pelmor.Rising(level=cv(2458)), 2450, UP, 20),
    ("rising armed only in the history", pelmor.Rising(level=cv(2458), hysteresis_mv=20), 2430,
     UP, 20),
]


@pytest.fixture(scope="module")
def level_unit(sim: Simulator, units: pelmor.Units) -> Iterator[tuple]:
    label = sim.add(3)
    unit = units.wait_for(3, timeout=20.0)
    sim.ctl("signal", label, "2", f"random,seed={CH2_SEED}")
    yield label, unit
    sim.ctl("unplug", label)


@pytest.mark.parametrize(
    "trigger, start, step, pre", [c[1:] for c in CASES], ids=[c[0] for c in CASES]
)
def test_level_fires_on_the_sample_its_volts_condition_names(
        sim: Simulator, level_unit: tuple, trigger: pelmor.Trigger, start: int, step: int,
        pre: int) -> None:
    label, unit = level_unit
    sim.ctl("signal", label, "1", f"counter,start={start},step={step}")
    fires = fires_at(trigger, start, step, pre)
    rec = unit.record(ROWS_AFTER, channels=(1, 2), period="100us", trigger=trigger,
                      pretrigger=pre, timeout=20.0)
    assert rec.trigger_index == pre and len(rec) == pre + ROWS_AFTER
    n = np.arange(fires - pre, fires + ROWS_AFTER)
    expected = np.stack([[counter(start, step, i) for i in n],
                         [splitmix64(CH2_SEED, int(i)) & 0xFFF for i in n]], axis=1)
    np.testing.assert_array_equal(rec.codes, expected.astype(np.uint16),
                                  err_msg=f"expected to fire at sample {fires}")


# (trigger, what the library is told: type, level code, hysteresis code, channel)
SETTINGS = [
    (pelmor.Rising(level=0.5, hysteresis_mv=20), (4, 2457, 16, 1)),  # 2457.6; 2441.2
    (pelmor.Rising(level=cv(2458), hysteresis_mv=20), (4, 2458, 17, 1)),  # 2441.6
    (pelmor.Falling(level=0.5, hysteresis_mv=20), (5, 2458, 16, 1)),  # 2457.6; 2473.98
    (pelmor.Falling(channel=2, level=-2.49, hysteresis_mv=50), (5, 9, 41, 2)),  # 8.2; 49.2
    (pelmor.Above(level=0.3), (6, 2294, 0, 1)),  # 2293.76
    (pelmor.Above(level=-2.5), (6, 0, 0, 1)),
    (pelmor.Below(level=0.3), (7, 2293, 0, 1)),
    (pelmor.Below(level=2.5), (7, 4095, 0, 1)),
    (pelmor.Inside(within=1.0), (8, 819, 0, 1)),  # 819.2
    (pelmor.Outside(beyond=1.0), (9, 820, 0, 1)),
    (pelmor.Outside(channel=2, beyond=2.5), (9, 2048, 0, 2)),
    (pelmor.External("either"), (3, 0, 0, 1)),
    (pelmor.Soft(), (0, 0, 0, 1)),
]


@pytest.mark.parametrize("trigger, settings", SETTINGS)
def test_settings_show_the_codes(trigger: pelmor.Trigger, settings: tuple) -> None:
    assert trigger.settings() == settings


# Levels that no sample code can satisfy are refused, with what the nearest code is.
NEVER_FIRES = [
    (pelmor.Rising(level=2.5), "no sample code lies above 2.5 V"),
    (pelmor.Rising(level=cv(4095)), "no sample code lies above"),
    (pelmor.Rising(level=-2.49, hysteresis_mv=20), "no room for the hysteresis below"),
    (pelmor.Falling(level=-2.5), "no sample code lies below -2.5 V"),
    (pelmor.Falling(level=2.5), "no room for the hysteresis above"),
    (pelmor.Falling(level=cv(4090), hysteresis_mv=10), "no room for the hysteresis above"),
    (pelmor.Above(level=2.5), "the highest is 2.49878 V"),
]


@pytest.mark.parametrize("trigger, message", NEVER_FIRES)
def test_a_level_no_code_reaches_is_refused(units: pelmor.Units, trigger: pelmor.Trigger,
                                            message: str) -> None:
    with pytest.raises(ValueError, match=message):
        trigger.settings()
    with pytest.raises(ValueError, match=message):
        units[0].record(10, trigger=trigger, timeout=1.0)
    assert units[0].status()[0] is not pelmor.State.ARMED
