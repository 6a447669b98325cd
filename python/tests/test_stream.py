"""Streams: blocks without a gap for seconds, clean stops, and honest ends."""

from __future__ import annotations


import numpy as np
import pytest

import pelmor
from conftest import Simulator, wait_until


def check_block(block: pelmor.Block, channels: tuple, pretrigger: int = 0) -> None:
    """The counter pattern; ``block.index`` counts from the trigger sample, which a soft
    trigger makes sample number ``pretrigger``."""
    first = block.index + pretrigger
    n = np.arange(first, first + len(block))
    columns = {1: n % 4096, 2: (n + 2048) % 4096}
    expected = np.stack([columns[c] for c in channels], axis=1)
    np.testing.assert_array_equal(block.codes, expected)


def acquiring(sim: Simulator, unit_label: str) -> bool:
    return "acq=acquiring" in sim.unit_line(unit_label)


@pytest.mark.parametrize("channels, period, seconds", [((1,), "50us", 4.0), ((1, 2), "100us", 3.0)])
def test_stream_for_seconds_without_a_gap(sim, units, channels, period, seconds) -> None:
    unit = units[0]
    wanted = int(seconds / units.sample_period(period))
    total = 0
    buffers = set()
    for block in unit.stream(channels=channels, period=period, interval=0.02):
        assert block.index == total
        check_block(block, channels)
        buffers.add(block.codes.__array_interface__["data"][0])
        total += len(block)
        if total >= wanted:
            break
    assert total >= wanted
    assert len(buffers) == 1  # every block lands in the same reused buffer
    # Leaving the loop stopped the unit.
    assert "acq=stopped" in sim.unit_line("u1")
    assert unit.status()[0] is pelmor.State.ENDED


def test_stop_yields_the_rest_then_ends(units: pelmor.Units) -> None:
    stream = units[1].stream(channels=(1, 2), period="100us", copy=True)
    blocks = [next(stream)]
    stream.stop()
    blocks += list(stream)
    assert stream.ended_by is pelmor.EndReason.STOPPED and stream.done
    codes = np.concatenate([b.codes for b in blocks])
    n = np.arange(len(codes))
    np.testing.assert_array_equal(codes[:, 0], n % 4096)
    assert stream.samples == len(codes)


def test_stream_ends_with_the_reason_when_the_unit_goes(sim: Simulator, units: pelmor.Units):
    label = sim.add(14)
    unit = units.wait_for(14, timeout=20.0)
    total = 0
    with unit.stream(channels=(2,), period="50us", pretrigger=100) as stream:
        for block in stream:
            check_block(block, (2,), pretrigger=100)
            if total == 0:
                assert block.index == -100
                sim.ctl("unplug", label)
            total += len(block)
    assert stream.ended_by is pelmor.EndReason.UNIT_GONE
    assert total == stream.samples and total > 100


def test_poll_serves_several_units_from_one_loop(sim: Simulator, units: pelmor.Units) -> None:
    streams = [units[i].stream(channels=(1,), period="100us", block_samples=500) for i in (0, 1)]
    totals = [0, 0]
    try:
        wait_until(lambda: all(acquiring(sim, f"u{i + 1}") for i in (0, 1)), what="both units")

        def poll_all() -> bool:
            for i, stream in enumerate(streams):
                block = stream.poll()
                if block is not None:
                    assert len(block) <= 500
                    assert block.index == totals[i]
                    check_block(block, (1,))
                    totals[i] += len(block)
            return min(totals) >= 5000

        wait_until(poll_all, what="5000 samples from each unit")
    finally:
        for stream in streams:
            stream.close()
    assert all(s.ended_by is pelmor.EndReason.STOPPED for s in streams)




def test_a_ring_that_fills_is_reported(sim: Simulator, units: pelmor.Units) -> None:
    """A consumer that stops draining: at 100 kHz on the external clock the library's ring of
    2,097,152 samples fills in about 21 s (the unit's own memory holds 0.33 s, so that a busy
    machine does not overrun it first); the stream still hands out every sample it held."""
    label = sim.add(8)
    unit = units.wait_for(8, timeout=20.0)
    sim.ctl("ext-clock", label, "100000")
    with unit.stream(channels=(1,), period=None, block_samples=1 << 20) as stream:
        total = 0
        for block in stream:
            check_block(block, (1,))
            total += len(block)
            if total == len(block):  # the first block: let the ring fill
                wait_until(lambda: unit.status()[0] is pelmor.State.ENDED, timeout=120,
                           what="the ring to fill")
    assert stream.ended_by is pelmor.EndReason.RING_FULL
    assert total >= 2_097_152
    sim.ctl("unplug", label)
