"""pelmor.group from a fresh interpreter against pelmor-sim units wired to one clock output and
fed one time-based signal: aligned rows hold the same code in every column."""

from __future__ import annotations

import os
import subprocess
import textwrap
import zlib
from pathlib import Path
from typing import Iterator

import pytest

import pelmor
from children import CHILD_TIMEOUT, finish_child, start_child
from conftest import Simulator, child_environment

SIGNAL = "clock,tick-ns=100000"


@pytest.fixture
def group_sim(request: pytest.FixtureRequest) -> Iterator[Simulator]:
    """Four units, IDs 0 ... 3, all on unit 0's clock output, both channels on the time signal."""
    # The test's own name, kept short: a bus name has to fit a socket address.
    bus = f"pelmor-pytest-group.{os.getpid()}.{zlib.crc32(request.node.name.encode()):08x}"
    simulator = Simulator(request.config.getoption("--pelmor-sim"), bus,
                          [f"{i}:{SIGNAL}:{SIGNAL}" for i in range(4)])
    simulator.ctl("wire", "clock", "0", "0", "1", "2", "3")
    yield simulator
    simulator.stop()


def start_group(sim: Simulator, library_path: str, tmp_path: Path, body: str) -> subprocess.Popen:
    """A fresh interpreter with a session on the four units that runs ``body`` in it; ``ctl``
    there is the simulator's control command."""
    script = textwrap.dedent(f"""
        import json, subprocess, time, numpy as np, pelmor

        def ctl(*command):
            subprocess.run([{sim.executable!r}, "ctl", "--bus-name", {sim.bus!r}, *command],
                           check=True, capture_output=True, timeout=30)

        with pelmor.open(library={library_path!r}) as units:
            for i in range(4):
                units.wait_for(i, timeout=20)
        """) + textwrap.indent(textwrap.dedent(body), "    ")
    return start_child(script, child_environment(sim.bus), tmp_path)


def run_group(sim: Simulator, library_path: str, tmp_path: Path, body: str) -> dict:
    return finish_child(start_group(sim, library_path, tmp_path, body))


def aligned(codes) -> bool:
    import numpy as np
    codes = np.asarray(codes)
    same = bool((codes == codes[:, :1]).all())
    steps = bool(((np.diff(codes[:, 0].astype(int)) % 4096) == 1).all())
    return same and steps


@pytest.mark.parametrize("channels, columns", [
    ((1, 2), [[0, 1], [0, 2], [1, 1], [1, 2], [2, 1], [2, 2], [3, 1], [3, 2]]),
    ((2,), [[0, 2], [1, 2], [2, 2], [3, 2]]),
])
def test_a_wired_group_gives_one_aligned_array(group_sim, library_path, tmp_path, channels,
                                               columns) -> None:
    result = run_group(group_sim, library_path, tmp_path, f"""
        rec = pelmor.group([0, 1, 2, 3], clock_from=0).record(
            3000, channels={channels!r}, period="100us", timeout=60)
        print(json.dumps({{"shape": list(rec.codes.shape), "columns": rec.columns,
                           "names": rec.names, "codes": rec.codes.tolist(),
                           "unit2": rec.unit(2).shape[1]}}))
        """)
    assert result["shape"] == [3000, len(columns)]
    assert result["columns"] == columns
    assert result["names"][0] == f"u0_ch{columns[0][1]}"
    assert result["unit2"] == len(channels)
    assert aligned(result["codes"])


def test_a_group_started_at_once_after_open_waits_for_its_units(group_sim, library_path,
                                                               tmp_path) -> None:
    # As the README's example does: no wait for the units between open() and the recording.
    script = f"""
        import json, pelmor
        with pelmor.open(library={library_path!r}):
            rec = pelmor.group([0, 1, 2, 3], clock_from=0).record(500, period="100us", timeout=60)
            print(json.dumps({{"shape": list(rec.codes.shape), "codes": rec.codes.tolist()}}))
        """
    result = finish_child(start_child(script, child_environment(group_sim.bus), tmp_path))
    assert result["shape"] == [500, 8]
    assert aligned(result["codes"])


def test_a_unit_off_the_shared_clock_raises_with_the_rows_every_unit_gave(
        group_sim, library_path, tmp_path) -> None:
    group_sim.ctl("unwire", "clock", "2")
    result = run_group(group_sim, library_path, tmp_path, """
        try:
            pelmor.group([0, 1, 2, 3], clock_from=0).record(3000, period="100us", timeout=60)
            outcome = None
        except pelmor.GroupError as e:
            outcome = {"reason": e.reason, "rows": len(e.recording),
                       "columns": e.recording.codes.shape[1]}
        print(json.dumps(outcome))
        """)
    assert result is not None, "a group with a unit off its clock must not pass"
    assert result["reason"].startswith("the units are not on one clock (unit 2 took ")
    assert result["columns"] == 8


def test_group_arguments_are_checked_before_any_unit_is_touched(group_sim, library_path,
                                                               tmp_path) -> None:
    result = run_group(group_sim, library_path, tmp_path, """
        bad = {}
        for ids, clock_from, record in [([0, 1], 2, {}), ([0, 0], 0, {}), ([], 0, {}),
                                        ([0, 16], 0, {}),
                                        ([0, 1], 0, {"period": "60us"}),
                                        ([0, 1], 0, {"samples": 0})]:
            try:
                pelmor.group(ids, clock_from=clock_from).record(record.get("samples", 10),
                    period=record.get("period", "100us"))
                bad[repr((ids, clock_from, record))] = "accepted"
            except (ValueError, TypeError, pelmor.BadArgument) as e:
                pass
        print(json.dumps({"accepted": bad, "acq": [units[i].status()[0].value
                                                  for i in range(4)]}))
        """)
    assert result["accepted"] == {}
    assert result["acq"] == [0, 0, 0, 0], "nothing was started"


# What the child reports of a group stream once its loop is over: every block's rows in order,
# why it ended, and what the units hold afterwards.
def stream_report(columns: int = 8, after: bool = True) -> str:
    """What the child prints of a group stream once its loop is over: the first ``columns``
    columns of every block's rows in order, why it ended and, with ``after``, what the units
    hold afterwards and whether a group records again at once."""
    return f"""
        codes = np.concatenate([b.codes for b in blocks])[:, :{columns}]
        contiguous = blocks[0].index == 0 and all(
            b.index == a.index + len(a) for a, b in zip(blocks, blocks[1:]))
        after, again = [], 0
        if {after}:
            after = [[units[i].status()[0].name, units[i].status()[1]] for i in range(4)]
            again = len(pelmor.group([0, 1, 2, 3], clock_from=0).record(100, period="100us",
                                                                        timeout=60))
        print(json.dumps({{"ended_by": None if stream is None or stream.ended_by is None
                                       else stream.ended_by.value,
                           "reason": None if stream is None else stream.reason,
                           "rows": len(codes), "yielded": None if stream is None else stream.rows,
                           "codes": codes.tolist(), "contiguous": contiguous,
                           "names": blocks[0].names, "after": after, "again": again}}))
"""


# (name, the stream held in a variable, how the loop is left)
LEAVING_A_GROUP_STREAM = [
    ("held, break", True, "break"),
    ("held, exception", True, "raise"),
    ("unnamed, break", False, "break"),
    ("unnamed, exception", False, "raise"),
    ("held, stop() then the rest", True, "stop"),
]


@pytest.mark.parametrize("held, how", [c[1:] for c in LEAVING_A_GROUP_STREAM],
                         ids=[c[0] for c in LEAVING_A_GROUP_STREAM])
def test_leaving_a_group_stream_stops_every_unit_with_aligned_rows(group_sim, library_path,
                                                                   tmp_path, held, how) -> None:
    result = run_group(group_sim, library_path, tmp_path, f"""
        def start():
            return pelmor.group([0, 1, 2, 3], clock_from=0).stream(period="100us",
                                                                   interval=0.02)

        class Leave(Exception):
            pass

        stream = start() if {held} else None
        blocks = []
        try:
            for block in stream if stream is not None else start():
                blocks.append(block)
                if sum(len(b) for b in blocks) >= 3000:
                    if {how!r} == "break":
                        break
                    if {how!r} == "raise":
                        raise Leave
                    if {how!r} == "stop":
                        stream.stop()
        except Leave:
            pass
        """ + stream_report())
    assert result["rows"] >= 3000
    assert result["contiguous"] and aligned(result["codes"])
    assert result["names"] == [f"u{u}_ch{c}" for u in range(4) for c in (1, 2)]
    if held:
        assert result["ended_by"] == "stopped" and result["reason"] is None
        assert result["yielded"] == result["rows"]
    # Every unit is stopped and free at once; after stop() nothing was left behind.
    assert [state for state, _ in result["after"]] == ["ENDED"] * 4
    if how == "stop":
        assert [left for _, left in result["after"]] == [0] * 4
    for label in ("u1", "u2", "u3", "u4"):
        assert "acq=stopped" in group_sim.unit_line(label)
    assert result["again"] == 100


# (name, what the child does to the group while it streams, ended_by, reason begins with)
GROUP_STREAM_ENDS = [
    ("a unit off the clock", 'ctl("unwire", "clock", "2")', "misaligned",
     "the units are not on one clock (unit 2 took "),
    ("a unit unplugged", 'ctl("unplug", "u3")', "unit gone",
     "unit 2 went away during the group recording"),
]


@pytest.mark.parametrize("action, ended_by, reason", [c[1:] for c in GROUP_STREAM_ENDS],
                         ids=[c[0] for c in GROUP_STREAM_ENDS])
def test_a_group_stream_ends_with_the_reason_after_the_common_rows(group_sim, library_path,
                                                                   tmp_path, action, ended_by,
                                                                   reason) -> None:
    result = run_group(group_sim, library_path, tmp_path, f"""
        stream = pelmor.group([0, 1, 2, 3], clock_from=0).stream(period="100us",
                                                                 interval=0.02)
        blocks = []
        for block in stream:
            blocks.append(block)
            if len(blocks) == 1:
                {action}
            if sum(len(b) for b in blocks) > 200_000:
                break  # the end was not seen: the report below says so
        # The report takes units 0 and 1, whose rows stay aligned whatever happens to unit 2.
        """ + stream_report(columns=4, after=False))
    assert result["ended_by"] == ended_by, result["reason"]
    assert result["reason"].startswith(reason)
    assert 0 < result["rows"] < 200_000 and result["yielded"] == result["rows"]
    assert result["contiguous"] and aligned(result["codes"])
    for label in ("u1", "u2", "u4"):
        assert "acq=stopped" in group_sim.unit_line(label)


# (name, the stream held in a variable, seconds the loop's body takes, poll interval)
CTRL_C_IN_GROUP_STREAMS = [
    ("held, in the wait", True, 0.0, 0.3),
    ("unnamed, in the body", False, 0.3, 0.01),
]


@pytest.mark.parametrize("held, body, interval", [c[1:] for c in CTRL_C_IN_GROUP_STREAMS],
                         ids=[c[0] for c in CTRL_C_IN_GROUP_STREAMS])
def test_ctrl_c_during_a_group_stream_stops_every_unit(group_sim, library_path, tmp_path, held,
                                                       body, interval) -> None:
    child = start_group(group_sim, library_path, tmp_path, f"""
        def start():
            return pelmor.group([0, 1, 2, 3], clock_from=0).stream(period="100us",
                                                                   interval={interval})

        stream = start() if {held} else None
        blocks = []
        for block in stream if stream is not None else start():
            blocks.append(block)
            if len(blocks) == 1:
                print("streaming", flush=True)
            time.sleep({body})
        """ + stream_report())
    # The loop ended by itself: no KeyboardInterrupt escaped it.
    result = finish_child(child, interrupt_after="streaming")
    assert result["ended_by"] == ("interrupted" if held else None)
    assert result["rows"] > 0 and result["contiguous"] and aligned(result["codes"])
    # The group stopped in its order: every unit took the same samples and handed them all out.
    assert result["after"] == [["ENDED", 0]] * 4
    assert result["again"] == 100


@pytest.mark.parametrize("kind", ["csv", "h5", "sr"])
def test_a_group_file_is_not_loaded_as_one_units_recording(group_sim, pelmorctl, tmp_path,
                                                           kind) -> None:
    if kind == "h5":
        pytest.importorskip("h5py")
    path = tmp_path / f"group.{kind}"
    env = dict(os.environ, PELMOR_SIM_BUS=group_sim.bus)
    done = subprocess.run([pelmorctl, "record", "0,1,2,3", "--shared-clock", "0", "--period",
                           "100us", "--samples", "200", "-o", str(path)],
                          env=env, capture_output=True, text=True, timeout=CHILD_TIMEOUT)
    assert done.returncode == 0, done.stderr
    with pytest.raises(ValueError,
                       match=r"a recording of a group of units \(u0_ch1,u0_ch2,u1_ch1"):
        pelmor.load(path)
