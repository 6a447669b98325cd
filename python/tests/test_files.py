"""Recordings saved to and loaded from the four file formats, against pelmorctl: what Python
writes, pelmorctl converts (byte for byte the same as its own writing); what pelmorctl writes,
Python loads. Every sample and every field of the description is compared."""

from __future__ import annotations

import importlib.util
import os
import subprocess
import sys
import zipfile
from pathlib import Path
from typing import Dict

import numpy as np
import pytest

import pelmor
from conftest import PACKAGE_DIR
from pelmor import files
from test_recording import expected_codes, volts_of

HAVE_H5PY = importlib.util.find_spec("h5py") is not None
NO_H5PY = "h5py is not installed (Debian's python3-h5py): the HDF5 cases need it"


def fmt(name: str):  # type: ignore[no-untyped-def]
    """A format as a test parameter; HDF5 is skipped, with its reason, without h5py."""
    return pytest.param(name, id=name,
                        marks=pytest.mark.skipif(name == "h5" and not HAVE_H5PY, reason=NO_H5PY))


FORMATS = ["h5", "sr", "csv", "dat"]
ALL_FORMATS = [fmt(f) for f in FORMATS]


def convert(pelmorctl: str, *arguments: str) -> None:
    done = subprocess.run([pelmorctl, "convert", *arguments], capture_output=True, text=True,
                          timeout=60)
    assert done.returncode == 0, f"pelmorctl convert {' '.join(arguments)}: {done.stderr}"


def assert_same_recording(got: pelmor.Recording, want: pelmor.Recording) -> None:
    assert got.codes.dtype == np.uint16 and got.codes.shape == want.codes.shape
    np.testing.assert_array_equal(got.codes, want.codes)
    assert got.description == want.description
    assert (got.channels, got.period, got.trigger_index, got.ended_by, got.unit_id) == \
        (want.channels, want.period, want.trigger_index, want.ended_by, want.unit_id)


# (name, unit, record() arguments): recordings made against pelmor-sim's counter pattern.
RECORDINGS = {
    "two channels, rising with hysteresis and pre-trigger": (0, dict(
        samples=3000, channels=(1, 2), period="100us", pretrigger=300, timeout=20.0,
        trigger=pelmor.Rising(channel=1, level=volts_of(2458), hysteresis_mv=20))),
    "CH2 alone at 50 us, soft": (1, dict(samples=2500, channels=(2,), period="50us")),
    "CH1 alone, trigger never fired": (0, dict(
        samples=400, channels=(1,), period="100us", pretrigger=100, timeout=0.2,
        trigger=pelmor.External("falling"))),
}


@pytest.fixture(scope="module")
def recordings(units: pelmor.Units) -> Dict[str, pelmor.Recording]:
    made = {}
    for name, (unit, arguments) in RECORDINGS.items():
        try:
            made[name] = units[unit].record(**arguments)
        except pelmor.TriggerTimeout as timeout:
            made[name] = timeout.recording
    return made


@pytest.mark.parametrize("name", list(RECORDINGS))
def test_a_recording_knows_its_description(recordings, units, name) -> None:
    rec = recordings[name]
    unit, arguments = RECORDINGS[name]
    trigger = arguments.get("trigger", pelmor.Soft())
    kind, level, hysteresis, channel = trigger.settings()
    d = rec.description
    assert (d.unit_id, d.channels, d.sample_count) == (unit, arguments["channels"], len(rec))
    assert d.requested_period_ns == {"100us": 100_000, "50us": 50_000}[arguments["period"]]
    assert d.actual_period_ns == pytest.approx(units.sample_period(arguments["period"]) * 1e9)
    assert (d.trigger_type, d.trigger_level_code, d.trigger_hysteresis_code,
            d.trigger_channel) == (pelmor.description.TRIGGER_NAMES[kind], level, hysteresis,
                                   channel)
    assert d.pre_trigger_samples == arguments.get("pretrigger", 0)
    assert d.trigger_sample_index == rec.trigger_index
    assert d.end_cause == rec.ended_by.value
    assert d.written_by == f"pelmor (Python) {pelmor.__version__}"
    if rec.trigger_index is None:  # never triggered: the library gives no times
        assert (d.start_time_utc, d.start_time_monotonic_ns, d.time_error_bound_ns) == (
            None, None, None)
    else:  # the library's times: the trigger sample one period per row after sample 0
        assert d.start_time_utc.endswith("Z") and d.trigger_time_utc.endswith("Z")
        assert 0 <= d.time_error_bound_ns < 5_000_000
        assert d.trigger_time_monotonic_ns - d.start_time_monotonic_ns == pytest.approx(
            rec.trigger_index * d.actual_period_ns, abs=2 * d.time_error_bound_ns + 1)
    # What the library does not tell yet stays unknown rather than guessed.
    assert d.unit_identity is None


@pytest.mark.parametrize("kind", ALL_FORMATS)
@pytest.mark.parametrize("name", list(RECORDINGS))
def test_saved_and_loaded_back_equal(recordings, tmp_path, name, kind) -> None:
    rec = recordings[name]
    path = tmp_path / f"run.{kind}"
    rec.save(path)
    assert_same_recording(pelmor.load(path), rec)
    # Nothing but the file (and the .dat's description beside it) is left behind.
    expected = {path.name} | ({path.name + ".json"} if kind == "dat" else set())
    assert {p.name for p in tmp_path.iterdir()} == expected


def python_written(rec: pelmor.Recording, folder: Path, kind: str) -> Path:
    path = folder / f"python.{kind}"
    rec.save(path)
    return path


def assert_same_file(pelmorctl_file: Path, python_file: Path, kind: str) -> None:
    """The two writers' files hold the same bytes (for .sr: the same members)."""
    if kind in ("csv", "dat"):
        assert pelmorctl_file.read_bytes() == python_file.read_bytes()
    if kind == "dat":
        assert Path(f"{pelmorctl_file}.json").read_bytes() == \
            Path(f"{python_file}.json").read_bytes()
    if kind == "h5":
        import h5py

        def layout(path: Path) -> dict:
            def typed(attrs) -> dict:  # type: ignore[no-untyped-def]
                return {key: (attrs.get_id(key).dtype.str if attrs.get_id(key).dtype.kind != "O"
                              else h5py.check_string_dtype(attrs.get_id(key).dtype),
                              attrs[key]) for key in attrs}

            with h5py.File(path, "r") as f:
                codes = f["codes"]
                return {"root": typed(f.attrs), "codes": typed(codes.attrs), "keys": list(f),
                        "shape": (codes.dtype.str, codes.shape, codes.maxshape, codes.chunks,
                                  codes.compression), "values": codes[()].tobytes()}

        assert layout(pelmorctl_file) == layout(python_file)
    if kind == "sr":
        with zipfile.ZipFile(pelmorctl_file) as theirs, zipfile.ZipFile(python_file) as ours:
            assert theirs.namelist() == ours.namelist()
            for member in theirs.namelist():
                assert theirs.read(member) == ours.read(member), member


@pytest.mark.parametrize("target", ALL_FORMATS)
@pytest.mark.parametrize("source", ALL_FORMATS)
@pytest.mark.parametrize("name", list(RECORDINGS))
def test_python_files_converted_by_pelmorctl(recordings, pelmorctl, tmp_path, name, source,
                                             target) -> None:
    rec = recordings[name]
    written = python_written(rec, tmp_path, source)
    converted = tmp_path / f"pelmorctl.{target}"
    convert(pelmorctl, str(written), "-o", str(converted))
    assert_same_recording(pelmor.load(converted), rec)
    assert_same_file(converted, python_written(rec, tmp_path, target), target)


@pytest.mark.parametrize("target", ALL_FORMATS)
def test_sessions_of_several_chunks(recordings, pelmorctl, tmp_path, monkeypatch,
                                    target) -> None:
    """A session's channels split over numbered members, the last one short."""
    rec = recordings["two channels, rising with hysteresis and pre-trigger"]
    monkeypatch.setattr(files, "SIGROK_CHUNK_SAMPLES", 1000)
    rec.save(tmp_path / "run.sr")
    with zipfile.ZipFile(tmp_path / "run.sr") as archive:
        assert "analog-1-2-4" in archive.namelist() and "analog-1-1-5" not in archive.namelist()
    assert_same_recording(pelmor.load(tmp_path / "run.sr"), rec)
    convert(pelmorctl, str(tmp_path / "run.sr"), "-o", str(tmp_path / f"out.{target}"))
    assert_same_recording(pelmor.load(tmp_path / f"out.{target}"), rec)


@pytest.fixture(scope="module")
def bare_dat(tmp_path_factory) -> Path:
    """A .dat as Vorpane writes it, without its description: the counter pattern."""
    path = tmp_path_factory.mktemp("bare") / "vorpane.dat"
    codes = expected_codes(0, 5000, (1, 2))
    path.write_text("".join(f"{a},{b}\n" for a, b in codes.tolist()))
    return path


# (pelmorctl's --channels, the channels, --period, its ns)
PELMORCTL_SETTINGS = [("1,2", (1, 2), "100us", 100_000), ("2", (2,), "50us", 50_000),
                      ("1", (1,), "1ms", 1_000_000)]


@pytest.mark.parametrize("kind", ALL_FORMATS)
@pytest.mark.parametrize("option, channels, period, ns", PELMORCTL_SETTINGS,
                         ids=[s[0] for s in PELMORCTL_SETTINGS])
def test_pelmorctl_files_loaded(pelmorctl, bare_dat, tmp_path, kind, option, channels, period,
                                ns) -> None:
    path = tmp_path / f"from-pelmorctl.{kind}"
    convert(pelmorctl, str(bare_dat), "-o", str(path), "--channels", option, "--period", period,
            "--unit", "3")
    rec = pelmor.load(path)
    np.testing.assert_array_equal(rec.codes, expected_codes(0, 5000, channels))
    assert rec.codes.dtype == np.uint16
    assert rec.description == pelmor.Description(
        channels=channels, unit_id=3, requested_period_ns=ns, actual_period_ns=float(ns),
        sample_count=5000)
    assert (rec.channels, rec.unit_id, rec.period, rec.trigger_index, rec.ended_by) == \
        (channels, 3, ns / 1e9, None, None)
    assert len(rec.t) == 5000
    # And Python writes that recording again the way pelmorctl did.
    assert_same_file(path, python_written(rec, tmp_path, kind), kind)


def test_bare_dat_needs_channels_and_period(bare_dat) -> None:
    with pytest.raises(ValueError, match="channels= and period="):
        pelmor.load(bare_dat)
    with pytest.raises(ValueError, match="both channels= and period="):
        pelmor.load(bare_dat, channels=(1, 2))
    rec = pelmor.load(bare_dat, channels=2, period="100us", unit_id=5)
    np.testing.assert_array_equal(rec.codes, expected_codes(0, 5000, (2,)))
    assert (rec.description.channels, rec.description.requested_period_ns,
            rec.description.unit_id, rec.period) == ((2,), 100_000, 5, 1e-4)
    external = pelmor.load(bare_dat, channels=(1, 2), period="external")
    assert (external.period, external.description.clock_source) == (None, "external")


def synthetic(rows: int, channels=(1, 2), period_ns=100_000, actual_ns=None,
              **fields) -> pelmor.Recording:
    actual = actual_ns or (float(period_ns) if period_ns else None)
    description = pelmor.Description(
        channels=channels, unit_id=4, requested_period_ns=period_ns, actual_period_ns=actual,
        **fields)
    return pelmor.Recording(expected_codes(7, rows, channels), channels,
                            actual / 1e9 if actual else None, None, None, 4, description)


# (name, recording): the edges of what a file has to say.
EDGE_RECORDINGS = [
    ("no samples", synthetic(0)),
    ("external clock", synthetic(300, period_ns=0)),
    # Times of half a nanosecond round away from zero; the rate is no whole kHz.
    ("period of a fraction of a ns", synthetic(2000, period_ns=100_000, actual_ns=99_999.5)),
    ("odd period and every field", synthetic(
        1234, channels=(2,), period_ns=73_000, unit_identity='bus 1 port 2.3 "serial\\7"\t\u00e9',
        start_time_monotonic_ns=123456789012, start_time_utc="2027-01-01T01:02:03.000004Z",
        trigger_time_monotonic_ns=123556789012, trigger_time_utc="2027-01-01T01:02:03.100004Z",
        time_error_bound_ns=35_000, end_cause="unit removed", library_version="0.1.0",
        written_by="someone else 2")),
]


@pytest.mark.parametrize("target", ALL_FORMATS)
@pytest.mark.parametrize("source", ALL_FORMATS)
@pytest.mark.parametrize("name, rec", EDGE_RECORDINGS, ids=[e[0] for e in EDGE_RECORDINGS])
def test_edge_recordings_through_every_format(pelmorctl, tmp_path, name, rec, source,
                                              target) -> None:
    written = python_written(rec, tmp_path, source)
    assert_same_recording(pelmor.load(written), rec)
    converted = tmp_path / f"pelmorctl.{target}"
    convert(pelmorctl, str(written), "-o", str(converted))
    assert_same_recording(pelmor.load(converted), rec)
    assert_same_file(converted, python_written(rec, tmp_path, target), target)


@pytest.mark.parametrize("name, format", [("run.H5", None), ("run.hdf5", None),
                                          ("run.bin", "csv"), ("run.txt", "sr"),
                                          ("run.csv", "dat"), ("run", "h5")])
def test_format_from_the_name_or_given(tmp_path, name, format) -> None:
    if (format or Path(name).suffix.lower().lstrip(".")) in ("h5", "hdf5") and not HAVE_H5PY:
        pytest.skip(NO_H5PY)
    rec = synthetic(50)
    rec.save(tmp_path / name, format=format)
    assert_same_recording(pelmor.load(tmp_path / name, format=format), rec)


def csv_with(tmp_path: Path, change) -> Path:  # type: ignore[no-untyped-def]
    path = tmp_path / "run.csv"
    synthetic(20).save(path)
    path.write_text(change(path.read_text()))
    return path


def dat_with(tmp_path: Path, text: str) -> Path:
    path = tmp_path / "run.dat"
    synthetic(3).save(path)
    path.write_text(text)
    return path


def sr_without(tmp_path: Path, member: str) -> Path:
    synthetic(20).save(tmp_path / "full.sr")
    path = tmp_path / "run.sr"
    with zipfile.ZipFile(tmp_path / "full.sr") as full, zipfile.ZipFile(path, "w") as cut:
        for name in full.namelist():
            if name != member:
                cut.writestr(name, full.read(name))
    return path


# (name, makes the bad file, what the error says)
BAD_FILES = [
    ("dat line of one code", lambda d: dat_with(d, "1,2\n3\n"), "line 2: not CH1,CH2"),
    ("dat signed code", lambda d: dat_with(d, "1,2\n-3,4\n"), "line 2"),
    ("dat code beyond 12 bits", lambda d: dat_with(d, "1,2\n4096,0\n"), "line 2: code out of"),
    ("dat cut mid-line", lambda d: dat_with(d, "1,2\n3,"), "last line is not complete"),
    ("csv row short of a channel", lambda d: csv_with(d, lambda t: t + "1.0,0.5\n"),
     "not one value per recorded channel"),
    ("csv volts not a number", lambda d: csv_with(d, lambda t: t + "1.0,0.5,high\n"),
     "not a number of volts"),
    ("csv integer field with a fraction", lambda d: csv_with(
        d, lambda t: t.replace("requested_period_ns: 100000", "requested_period_ns: 1e5")),
     "requested_period_ns: not an integer"),
    ("csv unknown channels", lambda d: csv_with(
        d, lambda t: t.replace("channels: CH1,CH2", "channels: CH3")), "not CH1, CH2"),
    ("sr without the description", lambda d: sr_without(d, "pelmor-recording.json"),
     "not written by pelmor"),
    ("sr one channel short", lambda d: sr_without(d, "analog-1-2-1"), "different numbers"),
    ("sr not a zip", lambda d: dat_with(d, "1,2\n").rename(d / "x.sr"), "not a sigrok session"),
]


@pytest.mark.parametrize("make, message", [b[1:] for b in BAD_FILES],
                         ids=[b[0] for b in BAD_FILES])
def test_bad_files_are_refused(tmp_path, make, message) -> None:
    with pytest.raises(ValueError, match=message):
        pelmor.load(make(tmp_path))


def test_trailing_comment_lines_complete_the_description(tmp_path) -> None:
    """What a writer learns only at the end follows the rows, and wins."""
    path = csv_with(tmp_path, lambda t: t + "# end_cause: ring full\n# sample_count: 20\n")
    rec = pelmor.load(path)
    assert (rec.description.end_cause, rec.description.sample_count, len(rec)) == \
        ("ring full", 20, 20)
    assert rec.ended_by is pelmor.EndReason.RING_FULL


@pytest.mark.parametrize("name, format, message", [
    ("run.wav", None, "name it .h5, .sr, .csv or .dat"),
    ("run.csv", "xlsx", "must be 'dat', 'csv'"),
])
def test_unknown_formats_are_refused(tmp_path, name, format, message) -> None:
    with pytest.raises(ValueError, match=message):
        synthetic(5).save(tmp_path / name, format=format)
    with pytest.raises(ValueError, match=message):
        pelmor.load(tmp_path / name, format=format)
    assert list(tmp_path.iterdir()) == []


@pytest.mark.parametrize("kind", ALL_FORMATS)
def test_codes_beyond_12_bits_are_refused_and_the_old_file_stays(tmp_path, kind) -> None:
    path = tmp_path / f"run.{kind}"
    good = synthetic(10)
    good.save(path)
    before = path.read_bytes()
    bad = synthetic(10)
    bad.codes[3, 1] = 4096
    with pytest.raises(ValueError, match="0 ... 4095"):
        bad.save(path)
    assert path.read_bytes() == before
    assert_same_recording(pelmor.load(path), good)


def test_without_h5py_a_fresh_interpreter_names_the_package(tmp_path) -> None:
    """HDF5 needs h5py; without it the error says what to install, and the other formats
    work as before."""
    program = f"""
import sys
sys.modules["h5py"] = None   # as if it were not installed
import numpy as np, pelmor
rec = pelmor.Recording(np.zeros((4, 2), np.uint16), (1, 2), 1e-4, None, None, 0)
for call in (lambda: rec.save({str(tmp_path / 'run.h5')!r}),
             lambda: pelmor.load({str(tmp_path / 'run.h5')!r})):
    try:
        call()
    except ImportError as error:
        print("refused:", error)
rec.save({str(tmp_path / 'run.sr')!r})
print("sr:", len(pelmor.load({str(tmp_path / 'run.sr')!r})))
"""
    env = dict(os.environ, PYTHONPATH=str(PACKAGE_DIR))
    done = subprocess.run([sys.executable, "-c", program], capture_output=True, text=True,
                          env=env, timeout=60)
    assert done.returncode == 0, done.stderr
    lines = done.stdout.splitlines()
    assert len(lines) == 3 and all("python3-h5py" in line for line in lines[:2]), done.stdout
    assert lines[2] == "sr: 4"
    assert not (tmp_path / "run.h5").exists()
