"""pelmor.group from a fresh interpreter against pelmor-sim units wired to one clock output and
fed one time-based signal: aligned rows hold the same code in every column."""

from __future__ import annotations

import json
import os
import subprocess
import sys
import textwrap
from pathlib import Path
from typing import Iterator

import pytest

from conftest import PACKAGE_DIR, Simulator

CHILD_TIMEOUT = 120
SIGNAL = "clock,tick-ns=100000"


@pytest.fixture
def group_sim(request: pytest.FixtureRequest) -> Iterator[Simulator]:
    """Four units, IDs 0 ... 3, all on unit 0's clock output, both channels on the time signal."""
    bus = f"pelmor-pytest-group.{os.getpid()}.{request.node.name}"
    simulator = Simulator(request.config.getoption("--pelmor-sim"), bus,
                          [f"{i}:{SIGNAL}:{SIGNAL}" for i in range(4)])
    simulator.ctl("wire", "clock", "0", "0", "1", "2", "3")
    yield simulator
    simulator.stop()


def run_group(sim: Simulator, library_path: str, tmp_path: Path, body: str) -> dict:
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join(filter(None, [str(PACKAGE_DIR), env.get("PYTHONPATH")]))
    env["PELMOR_SIM_BUS"] = sim.bus
    script = textwrap.dedent(f"""
        import json, numpy as np, pelmor
        with pelmor.open(library={library_path!r}) as units:
            for i in range(4):
                units.wait_for(i, timeout=20)
        """) + textwrap.indent(textwrap.dedent(body), "    ")
    done = subprocess.run([sys.executable, "-c", script], env=env, cwd=tmp_path,
                          capture_output=True, text=True, timeout=CHILD_TIMEOUT)
    assert done.returncode == 0, done.stderr
    return json.loads(done.stdout.strip().splitlines()[-1])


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
