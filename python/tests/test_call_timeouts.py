"""A unit that does not answer: every call that talks to it gives up after its time-out, the
unit is left to the call still running in the library, and usable once that has returned."""

from __future__ import annotations

import time

import numpy as np
import pytest

import pelmor
from conftest import Simulator, wait_until

GIVE_UP = 0.3
# The behaviour is a bound: far below the library's 30 s transfer time-out, generous for a
# busy machine.
BOUND = 10.0

# (name, the call with a time-out, the command letter whose reply is lost)
CALLS = [
    ("read_codes", lambda unit, t: unit.read_codes(timeout=t), "A"),
    ("read", lambda unit, t: unit.read(timeout=t), "A"),
    ("lines", lambda unit, t: unit.lines(timeout=t), "I"),
    ("set_line high", lambda unit, t: unit.set_line(0, "high", timeout=t), "H"),
    ("set_line input", lambda unit, t: unit.set_line(1, "input", timeout=t), "G"),
    ("clock_output", lambda unit, t: unit.clock_output("10us", timeout=t), "F"),
]


@pytest.mark.parametrize("call, letter", [c[1:] for c in CALLS], ids=[c[0] for c in CALLS])
def test_a_mute_unit_times_out_and_stays_usable(sim: Simulator, units: pelmor.Units, call,
                                                letter: str) -> None:
    label = sim.add(5)
    unit = units.wait_for(5, timeout=20.0)
    try:
        sim.ctl("fault", label, "no-reply", "on", letter)
        began = time.monotonic()
        with pytest.raises(pelmor.CallTimeout) as caught:
            call(unit, GIVE_UP)
        assert time.monotonic() - began < BOUND
        error = caught.value
        assert isinstance(error, pelmor.CommunicationError) and isinstance(error, TimeoutError)
        assert f"did not answer within {GIVE_UP:g} s" in str(error)

        # The library's call still waits for the reply: nothing else goes to the unit.
        with pytest.raises(pelmor.CallTimeout, match="has not yet answered"):
            unit.read_codes(timeout=GIVE_UP)

        # Once the library has returned (here: the unit was pulled out), the unit works again.
        sim.ctl("unplug", label)
        # Gone from the library first, so that the unit waited for below is the new one.
        wait_until(lambda: 5 not in units.present(), what="the unplugged unit to leave")
        sim.ctl("plug", label)
        units.wait_for(5, timeout=20.0)
        assert unit.lines(timeout=BOUND).d1 is pelmor.LineMode.INPUT
        assert all(0 <= code <= 4095 for code in unit.read_codes(timeout=BOUND))
    finally:
        sim.ctl("unplug", label, check=False)


def test_a_later_call_waits_for_the_one_still_running(sim: Simulator, units: pelmor.Units):
    """A call whose time-out outlasts the earlier call's wait in the library goes on after it,
    and is answered by the library (here: the unit has gone meanwhile)."""
    label = sim.add(5)
    unit = units.wait_for(5, timeout=20.0)
    sim.ctl("fault", label, "no-reply", "on", "A")
    with pytest.raises(pelmor.CallTimeout):
        unit.read_codes(timeout=GIVE_UP)
    # Calls without a time-out of their own wait for it up to 5 s, then are refused.
    with pytest.raises(pelmor.CallTimeout, match="has not yet answered"):
        unit.record(10, period="1ms")
    sim.ctl("unplug", label)  # ends the library's wait with a failed transfer
    with pytest.raises(pelmor.NoUnit):
        unit.read_codes(timeout=BOUND)


@pytest.mark.parametrize("timeout", [None, 2, 1.5, np.float64(3.0)])
def test_an_answering_unit_answers_whatever_the_time_out(units: pelmor.Units, timeout) -> None:
    unit = units[0]
    for mode in ("high", "low"):
        unit.set_line(0, mode, timeout=timeout)
        assert unit.lines(timeout=timeout).d0 is pelmor.LineMode(mode)
