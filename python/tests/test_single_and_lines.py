"""Single conversions, the digital lines and the clock output, through a real library and
pelmor-sim."""

from __future__ import annotations

import pytest

import pelmor
from conftest import Simulator


@pytest.fixture
def fresh_unit(sim: Simulator, units: pelmor.Units):
    """A unit just plugged in under ID 7: its conversion counts start at 0."""
    label = sim.add(7)
    unit = units.wait_for(7, timeout=20.0)
    yield unit
    sim.ctl("unplug", label)


def test_read_follows_the_counter_pattern(fresh_unit: pelmor.Unit) -> None:
    # Each channel's single conversions count on from its counter's start: CH1 0, CH2 2048.
    assert fresh_unit.read_codes() == (0, 2048)
    assert fresh_unit.read_codes() == (1, 2049)
    ch1, ch2 = fresh_unit.read()
    assert ch1 == pytest.approx((2 - 2048) / 2048 * 2.5)
    assert ch2 == pytest.approx(2 / 2048 * 2.5)


@pytest.mark.parametrize(
    "line, mode, high",
    [(0, "high", True), (0, "low", False), (1, "high", True), (1, pelmor.LineMode.LOW, False)],
)
def test_output_modes_round_trip(units: pelmor.Units, line: int, mode: str, high: bool) -> None:
    unit = units[0]
    unit.set_line(line, mode)
    lines = unit.lines()
    assert [lines.d0, lines.d1][line] == pelmor.LineMode(mode)
    assert [lines.d0_high, lines.d1_high][line] is high


def test_properties_and_inputs(sim: Simulator, units: pelmor.Units) -> None:
    unit = units[1]
    sim.ctl("input", "1", "0", "high")
    unit.d0 = "input"
    unit.d1 = "high"
    assert unit.d0 is pelmor.LineMode.INPUT
    assert unit.lines() == pelmor.Lines(pelmor.LineMode.INPUT, pelmor.LineMode.HIGH, True, True)
    sim.ctl("input", "1", "0", "low")
    assert unit.lines().d0_high is False


@pytest.mark.parametrize(
    "request_, actual",
    [("10us", 10e-6), (1.063e-6, 1.125e-6), ("1ms", 1e-3), ("0.5s", 0.5), ("8ms", 8e-3)],
)
def test_clock_output_answers_the_actual_period(
    units: pelmor.Units, request_: object, actual: float
) -> None:
    unit = units[1]
    assert unit.clock_output(request_) == pytest.approx(actual, rel=1e-12)
    assert unit.d1 is pelmor.LineMode.CLOCK
    assert units.clock_output_period(request_) == pytest.approx(actual, rel=1e-12)
    unit.d1 = "input"
    assert unit.d1 is pelmor.LineMode.INPUT


@pytest.mark.parametrize(
    "request_, actual", [("50us", 50e-6), ("50.032us", 50.0625e-6), (0.004, 4e-3), ("1s", 1.0)]
)
def test_sample_period(units: pelmor.Units, request_: object, actual: float) -> None:
    assert units.sample_period(request_) == pytest.approx(actual, rel=1e-12)


def test_present_lists_the_units(units: pelmor.Units) -> None:
    assert {0, 1} <= set(units.present())
    assert units[0].present
    assert not units[15].present
