"""Result codes become exceptions; bad Python arguments never reach the library."""

from __future__ import annotations

import re
from pathlib import Path

import numpy as np
import pytest

import pelmor
from conftest import Simulator


@pytest.mark.parametrize(
    "code, cls, meaning, also",
    [
        (2, pelmor.NotLoaded, "library not loaded", ()),
        (6, pelmor.NoUnit, "no unit under that device ID", (LookupError,)),
        (8, pelmor.BadArgument, "argument out of range", (ValueError,)),
        (9, pelmor.CommunicationError, "USB communication error", (OSError,)),
        (11, pelmor.Busy, "refused while a recording runs", ()),
        (13, pelmor.NotStarted, "not started", ()),
        (14, pelmor.MemoryOverflow, "ring full", ()),
        (15, pelmor.OrderError, "CH1/CH2 data out of order", ()),
        (99, pelmor.InternalError, "internal failure", ()),
        (42, pelmor.PelmorError, "unknown result code", ()),
    ],
)
def test_every_result_code_has_its_exception(code, cls, meaning, also) -> None:
    from pelmor.errors import error_for

    error = error_for(code, "PELMOR_Chk(3)")
    assert type(error) is cls
    assert isinstance(error, pelmor.PelmorError)
    assert all(isinstance(error, base) for base in also)
    assert (error.code, error.meaning, error.call) == (code, meaning, "PELMOR_Chk(3)")
    assert str(error) == f"PELMOR_Chk(3): {meaning} ({code})"


def test_absent_unit_raises_no_unit(units: pelmor.Units) -> None:
    with pytest.raises(pelmor.NoUnit) as caught:
        units[12].read()
    assert caught.value.code == 6
    assert caught.value.call == "PELMOR_Ad_Single(12, 0)"
    with pytest.raises(pelmor.NoUnit, match="within 0.05 s"):
        units.wait_for(12, timeout=0.05)


def test_refused_while_a_recording_runs(units: pelmor.Units) -> None:
    unit = units[1]
    with unit.stream(channels=(1,), period="1ms") as stream:
        with pytest.raises(pelmor.Busy) as caught:
            unit.read()
        assert caught.value.code == 11 and caught.value.call.startswith("PELMOR_Ad_Single(1,")
        with pytest.raises(pelmor.Busy) as caught:
            unit.record(10, period="1ms")
        assert caught.value.call.startswith("PELMOR_Trigger_Set(1,")
        # The refused start left the running recording alone.
        assert next(stream).index == 0
    assert unit.status()[0] is pelmor.State.ENDED


def test_failed_exchange_raises_communication_error(sim: Simulator, units: pelmor.Units) -> None:
    label = sim.add(13)
    unit = units.wait_for(13, timeout=20.0)
    sim.ctl("fault", label, "short-reply", "on", "I")
    with pytest.raises(pelmor.CommunicationError) as caught:
        unit.lines()
    assert caught.value.code == 9
    assert unit.lines().d0 is pelmor.LineMode.INPUT  # the next exchange is answered
    sim.ctl("unplug", label)


class LibraryThatMustNotBeCalled:
    def __getattr__(self, name: str):
        raise AssertionError(f"{name} reached the library")


@pytest.fixture
def checked_unit(units: pelmor.Units) -> pelmor.Unit:
    """A unit whose every library call fails the test."""
    unit = pelmor.Unit(units, 0)
    unit._lib = LibraryThatMustNotBeCalled()
    return unit


BAD_CALLS = [
    # (what, call, exception)
    ("ID 16", lambda units, u: units[16], ValueError),
    ("ID -1", lambda units, u: units[-1], ValueError),
    ("ID text", lambda units, u: units["0"], TypeError),
    ("ID bool", lambda units, u: units[True], TypeError),
    ("line 2", lambda units, u: u.set_line(2, "high"), ValueError),
    ("mode clock", lambda units, u: setattr(u, "d1", "clock"), ValueError),
    ("mode number", lambda units, u: setattr(u, "d0", 1), TypeError),
    ("clock 999 ns", lambda units, u: u.clock_output("999ns"), ValueError),
    ("clock 0.6 s", lambda units, u: u.clock_output(0.6), ValueError),
    ("clock text", lambda units, u: u.clock_output("fast"), ValueError),
    ("period 49us", lambda units, u: u.record(10, channels=1, period="49us"), ValueError),
    ("2 ch at 99us", lambda units, u: u.record(10, channels=(1, 2), period=99e-6), ValueError),
    ("period 2 s", lambda units, u: u.record(10, period=2), ValueError),
    ("period NaN", lambda units, u: u.record(10, period=float("nan")), ValueError),
    ("period list", lambda units, u: u.record(10, period=[1]), TypeError),
    ("channels 2,1", lambda units, u: u.record(10, channels=(2, 1)), ValueError),
    ("channels 3", lambda units, u: u.record(10, channels=3), ValueError),
    ("samples 0", lambda units, u: u.record(0), ValueError),
    ("samples float", lambda units, u: u.record(10.0), TypeError),
    ("no samples", lambda units, u: u.record(), TypeError),
    ("both lengths", lambda units, u: u.record(10, duration=1.0), TypeError),
    ("pretrigger", lambda units, u: u.record(10, pretrigger=1_048_577), ValueError),
    ("pretrigger -1", lambda units, u: u.record(10, pretrigger=-1), ValueError),
    ("trigger int", lambda units, u: u.record(10, trigger=4), TypeError),
    ("level 3 V", lambda units, u: u.record(10, trigger=pelmor.Rising(level=3.0)), ValueError),
    ("hyst 60 mV", lambda units, u: u.record(10, trigger=pelmor.Rising(hysteresis_mv=60)),
     ValueError),
    ("no room", lambda units, u: u.record(10, trigger=pelmor.Falling(level=2.5, hysteresis_mv=20)),
     ValueError),
    ("edge", lambda units, u: u.record(10, trigger=pelmor.External("up")), ValueError),
    ("inside -1", lambda units, u: u.record(10, trigger=pelmor.Inside(within=-1)), ValueError),
    ("channel 3", lambda units, u: u.record(10, trigger=pelmor.Above(channel=3)), ValueError),
    ("unrecorded", lambda units, u: u.record(10, channels=1, trigger=pelmor.Above(channel=2)),
     ValueError),
    ("ext duration", lambda units, u: u.record(duration=1.0, period=None), ValueError),
    ("interval", lambda units, u: u.stream(interval=0), ValueError),
    ("block size", lambda units, u: u.stream(block_samples=0), ValueError),
    ("sample period", lambda units, u: units.sample_period("1 parsec"), ValueError),
    ("channels 2D", lambda units, u: u.record(10, channels=np.array([[1, 2]])), ValueError),
    ("channels bools", lambda units, u: u.record(10, channels=np.array([True])), TypeError),
    ("channels 1,1", lambda units, u: u.record(10, channels=[1, 1]), ValueError),
    ("numpy float ID", lambda units, u: units[np.float64(0)], TypeError),
    # Time-outs: 0 s or more and finite for the trigger's wait; above 0 s for calls.
    ("trigger wait -1", lambda units, u: u.record(10, timeout=-1), ValueError),
    ("trigger wait NaN", lambda units, u: u.record(10, timeout=float("nan")), ValueError),
    ("trigger wait inf", lambda units, u: u.record(10, timeout=np.inf), ValueError),
    ("trigger wait text", lambda units, u: u.record(10, timeout="1s"), TypeError),
    ("read wait -1", lambda units, u: u.read_codes(timeout=-1), ValueError),
    ("read wait 0", lambda units, u: u.read(timeout=0), ValueError),
    ("lines wait NaN", lambda units, u: u.lines(timeout=float("nan")), ValueError),
    ("line wait inf", lambda units, u: u.set_line(0, "low", timeout=float("inf")), ValueError),
    ("clock wait -2", lambda units, u: u.clock_output("10us", timeout=-2.0), ValueError),
    ("registration wait -1", lambda units, u: units.wait_for(0, timeout=-1), ValueError),
]


@pytest.mark.parametrize(
    "call, exception", [c[1:] for c in BAD_CALLS], ids=[c[0] for c in BAD_CALLS]
)
def test_bad_arguments_raise_before_the_library(units, checked_unit, call, exception) -> None:
    with pytest.raises(exception):
        call(units, checked_unit)


@pytest.mark.parametrize(
    "channels, message",
    [((2, 1), "always in the order CH1, CH2"), (np.array([2, 1]), "always in the order CH1, CH2"),
     ((1, 2, 1), r"\(1,\), \(2,\) or \(1, 2\)")],
)
def test_channel_order_is_fixed(checked_unit, channels, message) -> None:
    with pytest.raises(ValueError, match=message):
        checked_unit.record(10, channels=channels)


def test_result_codes_are_the_headers() -> None:
    """The package's result codes and their exceptions cover exactly the PELMOR_RESULT_*
    codes of the public header, under the header's names."""
    from pelmor import errors

    header = (Path(__file__).resolve().parents[2] / "library" / "include" / "pelmordrv.h")
    found = dict(re.findall(r"^#define PELMOR_RESULT_(\w+)\s+(\d+)", header.read_text(), re.M))
    assert {name: int(value) for name, value in found.items()} == errors.RESULT_CODES
    assert set(errors.ERRORS) == set(errors.RESULT_CODES.values()) - {0}


def test_recording_info_constants_are_the_headers() -> None:
    """The end causes, failed commands, exchange failures and time flags that the package
    reads from the library's recording info are the public header's, all of them."""
    from pelmor import _library

    header = (Path(__file__).resolve().parents[2] / "library" / "include" / "pelmordrv.h")
    defined = re.findall(r"^#define PELMOR_((?:END|EXCHANGE|TIME)_\w+)\s+(?:(\d+)u?|'(.)')",
                         header.read_text(), re.M)
    values = {name: int(number) if number else ord(letter) for name, number, letter in defined}
    package = {name: getattr(_library, name) for name in dir(_library)
               if name.split("_")[0] in ("END", "EXCHANGE", "TIME")}
    assert values and values == package


@pytest.mark.parametrize(
    "path, message",
    [("/nonexistent/libpelmordrv.so.0", "cannot load"), ("libc.so.6", "has no function PELMOR_")],
)
def test_a_library_that_cannot_serve_is_reported(path: str, message: str) -> None:
    from pelmor._library import load

    with pytest.raises(pelmor.LibraryNotFound, match=message):
        load(path)
