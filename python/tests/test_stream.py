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
    kept = []
    for block in unit.stream(channels=channels, period=period, interval=0.02):
        assert block.index == total
        check_block(block, channels)
        kept.append(block)
        total += len(block)
        if total >= wanted:
            break
    assert total >= wanted
    # The blocks own their samples: those kept are still right after the stream went on.
    for block in kept:
        check_block(block, channels)
    # Leaving the loop stopped the unit.
    assert "acq=stopped" in sim.unit_line("u1")
    assert unit.status()[0] is pelmor.State.ENDED


def fortran(rows: int, columns: int) -> np.ndarray:
    return np.zeros((rows, columns), dtype=np.uint16, order="F")


# (name, stream arguments given the caller's array, whose memory blocks are in, writeable)
BLOCK_MEMORY = [
    ("default: own copies", lambda out: {}, "own", True),
    ("views by choice", lambda out: {"copy": False}, "stream", False),
    ("caller's buffer", lambda out: {"out": out}, "out", True),
    ("caller's buffer, copied", lambda out: {"out": out, "copy": True}, "own", True),
]


@pytest.mark.parametrize("channels", [(1, 2), (2,)])
@pytest.mark.parametrize(
    "arguments, memory, writeable", [c[1:] for c in BLOCK_MEMORY], ids=[c[0] for c in BLOCK_MEMORY]
)
def test_block_memory(units, channels, arguments, memory, writeable) -> None:
    out = fortran(1000, len(channels))
    blocks = []
    with units[1].stream(channels=channels, period="100us", interval=0.01,
                         **arguments(out)) as stream:
        for block in stream:
            check_block(block, channels)
            blocks.append(block)
            if len(blocks) == 4:
                break
    assert stream.ended_by is pelmor.EndReason.STOPPED
    assert [b.codes.flags.writeable for b in blocks] == [writeable] * 4
    if memory == "own":
        for block in blocks:
            check_block(block, channels)
            assert not np.shares_memory(block.codes, out)
    elif memory == "out":
        assert all(np.shares_memory(b.codes, out) for b in blocks)
        check_block(blocks[-1], channels)
    else:
        assert len({b.codes.__array_interface__["data"][0] for b in blocks}) == 1
        with pytest.raises(ValueError, match="read-only"):
            blocks[-1].codes[0, 0] = 1


@pytest.mark.parametrize(
    "out, error, message",
    [
        (np.zeros((100, 2), dtype=np.uint16), ValueError, "contiguous"),  # C order: interleaved
        (np.zeros((100, 2), dtype=np.int32, order="F"), TypeError, "uint16"),
        (np.zeros((100, 3), dtype=np.uint16, order="F"), ValueError, "shape"),
        ([0] * 100, TypeError, "numpy array"),
    ],
)
def test_a_buffer_that_cannot_take_the_samples_is_refused(units, out, error, message) -> None:
    with pytest.raises(error, match=message):
        units[1].stream(channels=(1, 2), out=out)
    assert units[1].status()[0] is not pelmor.State.ARMED


def test_numpy_arguments_and_a_flat_buffer(units: pelmor.Units) -> None:
    out = np.zeros(1000, dtype=np.uint16)
    total = 0
    for block in units[np.int64(1)].stream(channels=np.array([2]), period=np.float64(1e-4),
                                           interval=np.float32(0.01), out=out,
                                           block_samples=np.int64(100)):
        assert len(block) <= 100 and np.shares_memory(block.codes, out)
        assert block.codes.shape == (len(block), 1)
        check_block(block, (2,))
        total += len(block)
        if total >= 500:
            break


def leave(how: str, stream_of, unit: pelmor.Unit):
    """Leaves a for loop over a stream after its first block; answers the stream when it is
    held by the caller."""
    held = stream_of(unit) if how.startswith("held") else None

    class Leave(Exception):
        pass

    try:
        for _ in held if held is not None else stream_of(unit):
            if how.endswith("break"):
                break
            raise Leave
    except Leave:
        pass
    return held


@pytest.mark.parametrize("how", ["held, break", "held, exception", "unnamed, break",
                                 "unnamed, exception"])
def test_leaving_the_loop_stops_the_unit(sim, units, how) -> None:
    unit = units[0]
    held = leave(how, lambda u: u.stream(channels=(1,), period="100us", interval=0.01), unit)
    if held is not None:
        assert held.ended_by is pelmor.EndReason.STOPPED and held.done
    assert "acq=stopped" in sim.unit_line("u1")
    # The unit is free at once: a recording starts without Busy.
    rec = unit.record(20, channels=(1,), period="100us")
    assert rec.ended_by is pelmor.EndReason.COMPLETE and len(rec) == 20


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
