"""The package as a user meets it: a fresh interpreter, Ctrl-C, help(), pip and make install."""

from __future__ import annotations

import os
import pydoc
import shutil
import subprocess
import sys
from pathlib import Path

import pytest

import pelmor
from children import CHILD_TIMEOUT, finish_child, run_child, start_child
from conftest import PACKAGE_DIR


def test_fresh_interpreter_reads_a_unit(sim, child_env, library_path, tmp_path) -> None:
    result = run_child(f"""
        import json, pelmor
        with pelmor.open(library={library_path!r}) as units:
            unit = units.wait_for(0, timeout=20)
            codes = unit.read_codes()
            volts = unit.read()
            stream = unit.stream(channels=(1,), period="1ms")
            next(stream)
        # Closing the session stopped the stream's unit; the library is unloaded now.
        try:
            unit.read()
            error = None
        except pelmor.NotLoaded as e:
            error = [type(e).__name__, e.code, e.call]
        print(json.dumps({{"codes": codes, "volts": volts, "error": error,
                           "stream": stream.ended_by.value}}))
        """, child_env, tmp_path)
    assert all(0 <= c <= 4095 for c in result["codes"])
    assert all(-2.5 <= v < 2.5 for v in result["volts"])
    assert result["error"] == ["NotLoaded", 2, "PELMOR_Ad_Single(0, 0)"]
    assert result["stream"] == "stopped"
    assert "acq=stopped" in sim.unit_line("u1")


def test_a_script_that_does_not_close_stops_its_units(sim, child_env, library_path, tmp_path):
    label = sim.add(6)
    result = run_child(f"""
        import json, pelmor
        units = pelmor.open(library={library_path!r})
        stream = units.wait_for(6, timeout=20).stream(channels=(1,), period="1ms")
        print(json.dumps({{"samples": len(next(stream))}}))
        """, child_env, tmp_path)
    assert result["samples"] > 0
    assert "acq=stopped" in sim.unit_line(label)
    sim.ctl("unplug", label)


def test_a_second_session_is_refused(units: pelmor.Units, library_path: str) -> None:
    with pytest.raises(RuntimeError, match="already open"):
        pelmor.open(library=library_path)


def test_ctrl_c_during_record_keeps_what_was_drained(sim, child_env, library_path, tmp_path):
    label = sim.add(11)
    child = start_child(f"""
        import json, threading, time, numpy as np, pelmor
        with pelmor.open(library={library_path!r}) as units:
            unit = units.wait_for(11, timeout=20)

            def announce():
                while unit.status()[0] is not pelmor.State.TRIGGERED:
                    time.sleep(0.005)
                print("triggered", flush=True)

            threading.Thread(target=announce, daemon=True).start()
            rec = unit.record(10**7, channels=(1, 2), period="100us")
            n = np.arange(len(rec))
            exact = bool((rec.codes[:, 0] == n % 4096).all() and
                         (rec.codes[:, 1] == (n + 2048) % 4096).all())
            state = unit.status()[0].name
            again = unit.record(50, channels=(1,), period="100us")  # the unit is free at once
            print(json.dumps({{"ended_by": rec.ended_by.value, "samples": len(rec),
                               "exact": exact, "state": state,
                               "again": [again.ended_by.value, len(again)]}}))
        """, child_env, tmp_path)
    result = finish_child(child, interrupt_after="triggered")
    assert result["ended_by"] == "interrupted" and result["exact"] and result["samples"] > 0
    assert result["state"] == "ENDED" and result["again"] == ["complete", 50]
    assert "acq=stopped" in sim.unit_line(label)
    sim.ctl("unplug", label)


# (name, the stream held in a variable, seconds the loop's body takes, poll interval): Ctrl-C
# lands mostly in the body, or mostly in the wait between polls.
CTRL_C_IN_STREAMS = [
    ("held, in the wait", True, 0.0, 0.3),
    ("held, in the body", True, 0.3, 0.01),
    ("unnamed, in the wait", False, 0.0, 0.3),
    ("unnamed, in the body", False, 0.3, 0.01),
]


@pytest.mark.parametrize(
    "held, body, interval", [c[1:] for c in CTRL_C_IN_STREAMS],
    ids=[c[0] for c in CTRL_C_IN_STREAMS],
)
def test_ctrl_c_during_a_stream_stops_the_unit(sim, child_env, library_path, tmp_path, held,
                                               body, interval):
    label = sim.add(12)
    child = start_child(f"""
        import json, time, numpy as np, pelmor
        with pelmor.open(library={library_path!r}) as units:
            unit = units.wait_for(12, timeout=20)

            def start():
                return unit.stream(channels=(1,), period="100us", interval={interval})

            stream = start() if {held} else None
            blocks = []
            for block in stream if stream is not None else start():
                blocks.append(block.codes)
                if len(blocks) == 1:
                    print("streaming", flush=True)
                time.sleep({body})
            codes = np.concatenate(blocks)[:, 0]
            exact = bool((codes == np.arange(len(codes)) % 4096).all())
            state, left = unit.status()
            rec = unit.record(50, channels=(1,), period="100us")  # the unit is free at once
            print(json.dumps({{
                "ended_by": stream.ended_by.value if stream is not None else None,
                "yielded": stream.samples if stream is not None else len(codes),
                "samples": len(codes), "exact": exact, "state": state.name, "left": left,
                "record": [rec.ended_by.value, len(rec)]}}))
        """, child_env, tmp_path)
    # The loop ended by itself: no KeyboardInterrupt escaped it.
    result = finish_child(child, interrupt_after="streaming")
    assert result["ended_by"] in ("interrupted" if held else None,)
    # Every sample drained was handed out, in order; nothing was left in the library.
    assert result["exact"] and result["yielded"] == result["samples"] > 0
    assert (result["state"], result["left"]) == ("ENDED", 0)
    assert result["record"] == ["complete", 50]
    sim.ctl("unplug", label)


def test_ctrl_c_ends_two_streams_in_one_loop(sim, child_env, library_path, tmp_path):
    """Both loops' streams end interrupted, and Python's own Ctrl-C handling is back after."""
    labels = [sim.add(13), sim.add(14)]
    child = start_child(f"""
        import json, signal, pelmor
        with pelmor.open(library={library_path!r}) as units:
            a, b = (units.wait_for(i, timeout=20).stream(channels=(1,), period="100us",
                                                         interval=0.05) for i in (13, 14))
            pairs = 0
            for block_a, block_b in zip(a, b):
                pairs += 1
                if pairs == 1:
                    print("streaming", flush=True)
            restored = signal.getsignal(signal.SIGINT) is signal.default_int_handler
            states = [units[i].status()[0].name for i in (13, 14)]
            print(json.dumps({{"ended_by": [a.ended_by.value, b.ended_by.value],
                               "restored": restored, "states": states}}))
        """, child_env, tmp_path)
    result = finish_child(child, interrupt_after="streaming")
    # zip stops at the first loop that ends; leaving it ends the other as the caller's stop.
    assert result["ended_by"][0] == "interrupted"
    assert result["ended_by"][1] in ("interrupted", "stopped")
    assert result["restored"] and result["states"] == ["ENDED", "ENDED"]
    for label in labels:
        assert "acq=stopped" in sim.unit_line(label)
        sim.ctl("unplug", label)


def test_help_describes_the_package() -> None:
    text = pydoc.render_doc(pelmor, renderer=pydoc.plaintext)
    for word in ("pelmor.open()", "wait_for", "record", "stream", "RecordingEnded", "Ctrl-C"):
        assert word in text
    unit_help = pydoc.render_doc(pelmor.Unit.record, renderer=pydoc.plaintext)
    assert "pretrigger" in unit_help and "ended_by" in unit_help


def read_with_package_from(site: Path, env: dict, cwd: Path, library: str = "") -> dict:
    child = dict(env)
    child["PYTHONPATH"] = str(site)
    argument = f"library={library!r}" if library else ""
    return run_child(f"""
        import json, pelmor
        with pelmor.open({argument}) as units:
            print(json.dumps({{"file": pelmor.__file__, "library": units.library_path,
                               "codes": units.wait_for(0, timeout=20).read_codes()}}))
        """, child, cwd)


def test_pip_installs_offline(child_env, library_path, tmp_path) -> None:
    source = tmp_path / "source"
    shutil.copytree(PACKAGE_DIR, source, ignore=shutil.ignore_patterns("tests", "__pycache__",
                                                                        "build", "*.egg-info"))
    venv = tmp_path / "venv"
    subprocess.run([sys.executable, "-m", "venv", "--system-site-packages", str(venv)],
                   check=True, timeout=CHILD_TIMEOUT)
    pip = subprocess.run([str(venv / "bin" / "python"), "-m", "pip", "install", "--no-index",
                          "--no-build-isolation", str(source)],
                         capture_output=True, text=True, timeout=CHILD_TIMEOUT)
    assert pip.returncode == 0, pip.stdout + pip.stderr
    env = dict(child_env)
    env.pop("PYTHONPATH")
    done = subprocess.run([str(venv / "bin" / "python"), "-c",
                           "import pelmor, pelmor.unit; print(pelmor.__file__)"],
                          env=env, cwd=tmp_path, capture_output=True, text=True,
                          timeout=CHILD_TIMEOUT)
    assert done.returncode == 0, done.stderr
    assert done.stdout.startswith(str(venv))


def test_make_install_puts_package_and_library_under_the_prefix(request, child_env, tmp_path):
    build = Path(request.config.getoption("--build-dir"))
    prefix = tmp_path / "prefix"
    for component in ("pelmordrv", "python"):
        subprocess.run(["cmake", "--install", str(build), "--prefix", str(prefix),
                        "--component", component], check=True, capture_output=True,
                       timeout=CHILD_TIMEOUT)
    sites = list(prefix.glob("lib/python3*/*-packages"))
    assert len(sites) == 1, sites
    result = read_with_package_from(sites[0], child_env, tmp_path)
    assert result["file"].startswith(str(sites[0]))
    assert all(0 <= c <= 4095 for c in result["codes"])
    # Unless this machine's dynamic loader already knows an installed copy, the package found
    # the library it was installed beside.
    if not os.path.exists("/etc/ld.so.cache") or "libpelmordrv.so.0" not in \
            Path("/etc/ld.so.cache").read_bytes().decode("latin-1"):
        assert result["library"].startswith(str(prefix))


def test_example_saves_a_plot(child_env, library_path, tmp_path) -> None:
    output = tmp_path / "recording.png"
    done = subprocess.run(
        [sys.executable, str(PACKAGE_DIR / "examples" / "record_plot.py"), "--unit", "0",
         "--library", library_path, "--output", str(output)],
        env=child_env, cwd=tmp_path, capture_output=True, text=True, timeout=CHILD_TIMEOUT)
    assert done.returncode == 0, done.stderr
    assert "400 samples (complete)" in done.stdout
    assert output.read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"
