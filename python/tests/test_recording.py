"""Recordings against pelmor-sim's counter pattern, sample by sample, pre-trigger included.
CH1 counts from 0 and CH2 from 2048 (12 bits, wrapping), one step per sample from the start."""

from __future__ import annotations

import threading

import numpy as np
import pytest

import pelmor
from conftest import Simulator, WhenThen


def expected_codes(first: int, rows: int, channels: tuple) -> np.ndarray:
    """The counter pattern's codes of samples first ... first + rows - 1."""
    n = np.arange(first, first + rows)
    columns = {1: n % 4096, 2: (n + 2048) % 4096}
    return np.stack([columns[c] for c in channels], axis=1).astype(np.uint16)


def assert_counter_pattern(rec: pelmor.Recording, first: int) -> None:
    np.testing.assert_array_equal(rec.codes, expected_codes(first, len(rec), rec.channels))


def volts_of(code: int) -> float:
    return (code - 2048) / 2048 * 2.5


# (name, trigger, channels, period, pre-trigger, samples, the sample number that fires)
LEVEL_CASES = [
    # Soft: fires at the first evaluated sample, once the history holds the pre-trigger part.
    ("soft", pelmor.Soft(), (1, 2), "100us", 500, 3000, 500),
    ("soft, no history", pelmor.Soft(), (2,), 50e-6, 0, 2000, 0),
    # CH1 rises through 0.5 V (code 2458): the first sample above it is 2459.
    ("rising", pelmor.Rising(channel=1, level=volts_of(2458), hysteresis_mv=20), (1, 2), "100us",
     1000, 2000, 2459),
    # CH2 (2048 + n) wraps to 0 at sample 2048, below -1 V (code 1229).
    ("falling on CH2", pelmor.Falling(channel=2, level=volts_of(1229), hysteresis_mv=10), (1, 2),
     "100us", 300, 1500, 2048),
    ("above, CH1 alone", pelmor.Above(channel=1, level=volts_of(1500)), (1,), "50us", 1000, 4000,
     1500),
    ("outside, CH2 alone", pelmor.Outside(channel=2, beyond=volts_of(2048 + 700)), (2,), "50us",
     200, 1000, 700),
]


@pytest.mark.parametrize(
    "trigger, channels, period, pre, samples, fires",
    [c[1:] for c in LEVEL_CASES], ids=[c[0] for c in LEVEL_CASES],
)
def test_soft_and_level_triggers(units, trigger, channels, period, pre, samples, fires) -> None:
    rec = units[0].record(samples, channels=channels, period=period, trigger=trigger,
                          pretrigger=pre, timeout=20.0)
    assert rec.ended_by is pelmor.EndReason.COMPLETE
    assert len(rec) == pre + samples and rec.trigger_index == pre
    assert rec.codes.dtype == np.uint16 and rec.codes.shape == (pre + samples, len(channels))
    assert_counter_pattern(rec, fires - pre)
    assert rec.t[pre] == 0.0
    assert rec.t[1] - rec.t[0] == pytest.approx(units.sample_period(period))
    np.testing.assert_allclose(rec.volts, (rec.codes.astype(float) - 2048) / 2048 * 2.5)


@pytest.mark.parametrize("edge", ["rising", "either"])
def test_external_edge(sim: Simulator, units: pelmor.Units, edge: str) -> None:
    """Edges are fired until the recording has its samples: the first edge that marks an
    evaluated sample (after the pre-trigger history) fires the trigger."""
    done = threading.Event()

    def fire_edges() -> None:
        while not done.is_set():
            sim.ctl("edge", "0", "rising", check=False)

    firing = threading.Thread(target=fire_edges)
    firing.start()
    try:
        rec = units[0].record(2000, channels=(1, 2), period="100us",
                              trigger=pelmor.External(edge), pretrigger=200, timeout=20.0)
    finally:
        done.set()
        firing.join()
    assert len(rec) == 2200 and rec.trigger_index == 200
    first = int(rec.codes[0, 0])
    # The samples follow each other without a gap; where the pattern wrapped the first sample
    # number is known modulo 4096 only, which the comparison allows for.
    assert_counter_pattern(rec, first)


@pytest.mark.parametrize(
    "pre, samples, timeout, rows",
    [
        # The rows the recording would have had: the newest history before the stop.
        (50, 100, 0.2, (150, 150)),
        (0, 100, 0.2, (100, 100)),
        (0, 100, 0.0, (0, 100)),  # a wait of 0 s gives up at the first look
        # More than the unit recorded in 0.2 s at 100 us: all it recorded.
        (5000, 5000, 0.2, (1, 9999)),
    ],
)
def test_trigger_that_never_fires_times_out(units, pre, samples, timeout, rows) -> None:
    unit = units[0]
    with pytest.raises(pelmor.TriggerTimeout) as caught:
        unit.record(samples, period="100us", trigger=pelmor.External("falling"),
                    pretrigger=pre, timeout=timeout)
    rec = caught.value.recording
    assert rec.trigger_index is None and rec.ended_by is pelmor.EndReason.TRIGGER_TIMEOUT
    assert rows[0] <= len(rec) <= rows[1]
    assert f"{len(rec)} samples" in str(caught.value)
    if len(rec):
        assert_counter_pattern(rec, int(rec.codes[0, 0]))  # in order, without a gap
    assert unit.status()[0] is pelmor.State.ENDED


@pytest.mark.parametrize("pre", [0, 200])
def test_soft_trigger_needs_no_wait(units: pelmor.Units, pre: int) -> None:
    rec = units[0].record(100, period="100us", pretrigger=pre, timeout=0)
    assert rec.ended_by is pelmor.EndReason.COMPLETE and rec.trigger_index == pre
    assert_counter_pattern(rec, 0)


# (name, what ends the recording, the reason reported, the library's words for it)
EARLY_ENDS = [
    ("unplugged", ("unplug",), pelmor.EndReason.UNIT_GONE, "unit removed"),
    ("overrun", ("fault", "overrun"), pelmor.EndReason.UNIT_ENDED,
     "the unit's sample memory overran"),
    ("short data reply", ("fault", "short-reply", "on", "D"), pelmor.EndReason.UNIT_ENDED,
     "the reply to fetch (D) had the wrong length"),
]


@pytest.mark.parametrize(
    "action, reason, detail", [c[1:] for c in EARLY_ENDS], ids=[c[0] for c in EARLY_ENDS]
)
def test_recording_that_ends_early_raises_with_its_samples(sim, units, action, reason,
                                                           detail) -> None:
    label = sim.add(9)
    unit = units.wait_for(9, timeout=20.0)

    ender = WhenThen(lambda: unit.status()[0] is pelmor.State.TRIGGERED,
                     lambda: sim.ctl(action[0], label, *action[1:], check=False))
    ender.start()
    try:
        with pytest.raises(pelmor.RecordingEnded) as caught:
            unit.record(10**7, channels=(1, 2), period="100us", timeout=20.0)
    finally:
        ender.join()
    assert ender.met
    rec = caught.value.recording
    assert rec.ended_by is reason and reason.early
    assert f"{len(rec)} samples were kept" in str(caught.value)
    # Why, as the library saw it: named, not guessed.
    assert rec.end_detail == detail and detail in str(caught.value)
    assert rec.description.end_cause == f"{reason.value}: {detail}"
    assert len(rec) > 0 and rec.trigger_index == 0
    assert_counter_pattern(rec, 0)
    if action[0] == "unplug":
        sim.ctl("plug", label)
        units.wait_for(9, timeout=20.0)
    sim.ctl("unplug", label)


def test_check_end_false_returns_the_recording(sim: Simulator, units: pelmor.Units) -> None:
    label = sim.add(10)
    unit = units.wait_for(10, timeout=20.0)
    ender = WhenThen(lambda: unit.status()[0] is pelmor.State.TRIGGERED,
                     lambda: sim.ctl("fault", label, "overrun", check=False))
    ender.start()
    try:
        rec = unit.record(10**7, channels=1, period="50us", check_end=False)
    finally:
        ender.join()
    assert ender.met
    assert rec.ended_by is pelmor.EndReason.UNIT_ENDED and len(rec) > 0
    assert_counter_pattern(rec, 0)
    sim.ctl("unplug", label)


def test_duration_and_external_clock(sim: Simulator, units: pelmor.Units) -> None:
    rec = units[0].record(duration=0.05, channels=(1,), period="100us")
    assert len(rec) == 500
    ext = units[0].record(300, channels=(1, 2), period=None, pretrigger=10)
    assert ext.period is None and len(ext) == 310
    assert_counter_pattern(ext, 0)
    with pytest.raises(ValueError, match="external clock"):
        ext.t


# (name, record() arguments as a numpy user writes them, the channels recorded, first sample)
NUMPY_ARGUMENTS = [
    ("array of channels", dict(samples=np.int64(300), channels=np.array([1, 2]),
                               period=np.float64(100e-6)), (1, 2), 0),
    ("one channel as an array", dict(samples=np.uint32(200), channels=np.array([2]),
                                     period=np.float32(0.0001)), (2,), 0),
    ("numpy integer channel", dict(samples=100, channels=np.int8(1), period="50us",
                                   pretrigger=np.int16(30)), (1,), 0),
    ("numpy trigger values", dict(samples=np.int64(50), channels=[1, 2], period="100us",
                                  trigger=pelmor.Above(channel=np.int64(1),
                                                       level=np.float32(volts_of(700))),
                                  pretrigger=np.uint64(10), timeout=np.float64(20)),
     (1, 2), 690),
    ("0-d arrays", dict(samples=np.array(40), channels=(1,), period="50us",
                        pretrigger=np.array(5), timeout=np.array(20.0)), (1,), 0),
]


@pytest.mark.parametrize(
    "arguments, channels, first", [c[1:] for c in NUMPY_ARGUMENTS],
    ids=[c[0] for c in NUMPY_ARGUMENTS],
)
def test_numpy_arguments(units: pelmor.Units, arguments: dict, channels: tuple,
                         first: int) -> None:
    rec = units[np.int64(0)].record(**arguments)
    assert rec.channels == channels and rec.ended_by is pelmor.EndReason.COMPLETE
    assert len(rec) == int(arguments["samples"]) + int(arguments.get("pretrigger", 0))
    assert_counter_pattern(rec, first)
