"""Recordings saved to and loaded from the four file formats that pelmorctl writes and reads
(``pelmorctl convert`` goes between them):

* ``.h5`` / ``.hdf5``: dataset ``codes`` (uint16, samples x recorded channels) with ``scale``,
  ``offset`` and ``units`` attributes; the description as attributes of the root group.
  Needs h5py (Debian's python3-h5py).
* ``.sr``: a sigrok session (zip): each channel as float32 volts with the sample rate; the
  whole description in its member ``pelmor-recording.json``.
* ``.csv``: the description as ``# key: value`` lines, a header, then time (or sample number)
  and volts per channel, to 4 decimals.
* ``.dat``: lines of codes "CH1,CH2" (an unrecorded channel is 0); the description in
  ``NAME.dat.json`` beside it.

Every file is written to a temporary name beside it and renamed into place when complete, so
that a failure never leaves half a file under the name asked for."""

from __future__ import annotations

import os
import re
import zipfile
from pathlib import Path
from typing import TYPE_CHECKING, Callable, Dict, List, Optional, Tuple, Union

import numpy as np

from .description import VOLTS_OFFSET_CODE, VOLTS_SCALE, Description, field_text

if TYPE_CHECKING:
    from .recording import Recording

PathLike = Union[str, "os.PathLike[str]"]

MAX_CODE = 4095
CODES_DATASET = "codes"
CHUNK_BYTES = 1 << 20  # an HDF5 chunk: 1 MiB of uint16 codes, as pelmorctl writes it
SIGROK_DESCRIPTION_MEMBER = "pelmor-recording.json"
SIGROK_CHUNK_SAMPLES = 1 << 20  # 4 MiB of float32 per chunk member

_FORMATS = {"dat": "dat", "csv": "csv", "h5": "h5", "hdf5": "h5", "sr": "sr"}
_H5PY_MISSING = ("HDF5 files need h5py, which is not installed: install Debian's python3-h5py "
                 "(apt install python3-h5py) or h5py from PyPI")


def format_of(path: PathLike, format: Optional[str] = None) -> str:
    """"dat", "csv", "h5" or "sr": ``format`` if given, else from the name's extension."""
    if format is not None:
        if not isinstance(format, str) or format.lower() not in _FORMATS:
            raise ValueError(f"format {format!r}: must be 'dat', 'csv', 'h5' ('hdf5') or 'sr'")
        return _FORMATS[format.lower()]
    extension = Path(os.fspath(path)).suffix.lower().lstrip(".")
    if extension not in _FORMATS:
        raise ValueError(f"{os.fspath(path)!r}: name it .h5, .sr, .csv or .dat, or give format=")
    return _FORMATS[extension]


def code_to_volts(codes: np.ndarray) -> np.ndarray:
    return (np.asarray(codes, dtype=np.float64) + VOLTS_OFFSET_CODE) * VOLTS_SCALE


def volts_to_code(volts: np.ndarray) -> np.ndarray:
    """The nearest codes (ties to even); values outside the range are held to 0 ... 4095,
    NaN gives 0."""
    code = np.rint(np.asarray(volts, dtype=np.float64) / VOLTS_SCALE - VOLTS_OFFSET_CODE)
    code = np.nan_to_num(code, nan=0.0)
    return np.clip(code, 0, MAX_CODE).astype(np.uint16)


def _import_h5py():  # type: ignore[no-untyped-def]
    try:
        import h5py  # noqa: PLC0415
    except ImportError as missing:
        raise ImportError(_H5PY_MISSING) from missing
    return h5py


# --- writing ---------------------------------------------------------------------------------

def save(recording: "Recording", path: PathLike, format: Optional[str] = None) -> None:
    """Writes ``recording`` to ``path`` in the format its extension names (or ``format``)."""
    kind = format_of(path, format)
    if kind == "h5":
        _import_h5py()  # before anything is written
    target = os.fspath(path)
    description = recording.description.replace(sample_count=len(recording))
    codes = _checked_codes(recording.codes, description.channels)
    writer = {"dat": _write_dat, "csv": _write_csv, "h5": _write_hdf5, "sr": _write_sigrok}[kind]
    _replace_atomically(target, lambda temporary: writer(temporary, codes, description))
    if kind == "dat":
        _write_sidecar(target, description)


def _checked_codes(codes: np.ndarray, channels: Tuple[int, ...]) -> np.ndarray:
    codes = np.asarray(codes)
    if codes.ndim != 2 or codes.shape[1] != len(channels):
        raise ValueError(f"the codes must have shape (samples, {len(channels)}) for channels "
                         f"{channels}, not {codes.shape}")
    if codes.size and (codes.min() < 0 or codes.max() > MAX_CODE):
        raise ValueError(f"codes must be 0 ... {MAX_CODE}: the files hold 12-bit codes")
    return codes.astype(np.uint16, copy=False)


def _replace_atomically(target: str, write: Callable[[str], None]) -> None:
    temporary = target + ".part"
    try:
        write(temporary)
        os.replace(temporary, target)
    except BaseException:
        try:
            os.remove(temporary)
        except OSError:
            pass
        raise


def _json_text(fields: List[Tuple[str, object]]) -> str:
    """The fields as a JSON object, one member a line, as pelmorctl writes it."""

    def quoted(text: str) -> str:
        out = ['"']
        for char in text:
            if char in '"\\':
                out.append("\\" + char)
            elif ord(char) < 0x20:
                out.append(f"\\u{ord(char):04x}")
            else:
                out.append(char)
        out.append('"')
        return "".join(out)

    members = []
    for key, value in fields:
        text = quoted(value) if isinstance(value, str) else field_text(value)  # type: ignore
        members.append(f"  {quoted(key)}: {text}")
    return "{\n" + ",\n".join(members) + ("\n" if members else "") + "}\n"


def sidecar_path(dat_path: PathLike) -> str:
    return os.fspath(dat_path) + ".json"


def _write_text(path: str, text: str) -> None:
    with open(path, "w", encoding="utf-8", newline="\n") as out:
        out.write(text)


def _write_sidecar(dat_path: str, description: Description) -> None:
    target = sidecar_path(dat_path)
    text = _json_text(description.fields())  # type: ignore[arg-type]
    _replace_atomically(target, lambda temporary: _write_text(temporary, text))


def _columns(codes: np.ndarray, channels: Tuple[int, ...]) -> Tuple[np.ndarray, np.ndarray]:
    """CH1 and CH2 codes, 0 for a channel that was not recorded."""
    zeros = np.zeros(codes.shape[0], dtype=np.uint16)
    ch1 = codes[:, channels.index(1)] if 1 in channels else zeros
    ch2 = codes[:, channels.index(2)] if 2 in channels else zeros
    return ch1, ch2


def _write_dat(path: str, codes: np.ndarray, description: Description) -> None:
    first = [f"{code}," for code in range(MAX_CODE + 1)]
    second = [f"{code}\n" for code in range(MAX_CODE + 1)]
    ch1, ch2 = _columns(codes, description.channels)
    with open(path, "w", encoding="ascii", newline="\n") as out:
        for start in range(0, len(ch1), 65536):
            stop = start + 65536
            out.write("".join(first[a] + second[b] for a, b in
                              zip(ch1[start:stop].tolist(), ch2[start:stop].tolist())))


def _seconds_texts(rows: int, period_ns: float) -> List[str]:
    """The time of each row as exact seconds of the whole ns nearest index * period:
    "0", "0.0001", "12.3456789"."""
    ns = np.arange(rows, dtype=np.float64) * period_ns
    whole = np.trunc(ns)
    ns = (whole + (ns - whole >= 0.5)).astype(np.int64)  # rounded half away from zero
    texts = []
    for value in ns.tolist():
        seconds, fraction = divmod(value, 1_000_000_000)
        texts.append(f"{seconds}.{fraction:09d}".rstrip("0") if fraction else str(seconds))
    return texts


def _write_csv(path: str, codes: np.ndarray, description: Description) -> None:
    header = "".join(f"# {key}: {field_text(value)}\n" for key, value in description.fields())
    period = description.actual_period_ns
    timed = period is not None and period > 0
    header += "time_s" if timed else "sample"
    header += "".join(f",ch{channel}_V" for channel in description.channels) + "\n"
    volts = ["," + "%.4f" % v for v in code_to_volts(np.arange(MAX_CODE + 1)).tolist()]
    rows = codes.shape[0]
    firsts = _seconds_texts(rows, period) if timed else [str(i) for i in range(rows)]
    columns = [codes[:, i].tolist() for i in range(codes.shape[1])]
    with open(path, "w", encoding="utf-8", newline="\n") as out:
        out.write(header)
        for start in range(0, rows, 65536):
            stop = min(rows, start + 65536)
            if len(columns) == 2:
                a, b = columns
                out.write("".join(firsts[i] + volts[a[i]] + volts[b[i]] + "\n"
                                  for i in range(start, stop)))
            else:
                (a,) = columns
                out.write("".join(firsts[i] + volts[a[i]] + "\n" for i in range(start, stop)))


def _write_hdf5(path: str, codes: np.ndarray, description: Description) -> None:
    h5py = _import_h5py()
    columns = codes.shape[1]
    with h5py.File(path, "w", libver="latest") as out:
        dataset = out.create_dataset(CODES_DATASET, data=codes, dtype="<u2",
                                     maxshape=(None, columns),
                                     chunks=(max(1, CHUNK_BYTES // (2 * columns)), columns))
        dataset.attrs["scale"] = np.float64(VOLTS_SCALE)
        dataset.attrs["offset"] = np.float64(VOLTS_OFFSET_CODE)
        dataset.attrs["units"] = "V"
        dataset.attrs["columns"] = description.channel_names
        for key, value in description.fields():
            if isinstance(value, str):
                out.attrs[key] = value
            elif isinstance(value, int):
                out.attrs.create(key, value, dtype="<i8")
            else:
                out.attrs.create(key, value, dtype="<f8")


def _samplerate_text(period_ns: float) -> str:
    """The rate as libsigrok writes it: whole MHz or kHz where it is one, else whole Hz."""
    hz = int(np.floor(1e9 / period_ns + 0.5))
    if hz and hz % 1_000_000 == 0:
        return f"{hz // 1_000_000} MHz"
    if hz and hz % 1000 == 0:
        return f"{hz // 1000} kHz"
    return f"{hz} Hz"


def _sigrok_metadata(description: Description) -> str:
    text = "[global]\nsigrok version=0.5.2\n\n[device 1]\n"
    period = description.actual_period_ns
    if period is not None and period > 0:
        text += f"samplerate={_samplerate_text(period)}\n"
    text += "total probes=0\n"
    text += f"total analog={len(description.channels)}\n"
    for analog, channel in enumerate(description.channels, start=1):
        text += f"analog{analog}=CH{channel}\n"
    text += "unitsize=1\n"
    return text


def _sigrok_chunk_name(analog: int, chunk: int) -> str:
    return f"analog-1-{analog}-{chunk}"


def _write_sigrok(path: str, codes: np.ndarray, description: Description) -> None:
    volts = code_to_volts(np.arange(MAX_CODE + 1)).astype("<f4")
    with zipfile.ZipFile(path, "w", compression=zipfile.ZIP_STORED) as archive:
        archive.writestr("version", "2")
        archive.writestr("metadata", _sigrok_metadata(description))
        archive.writestr(SIGROK_DESCRIPTION_MEMBER,
                         _json_text(description.fields()))  # type: ignore[arg-type]
        rows = codes.shape[0]
        for chunk, start in enumerate(range(0, rows, SIGROK_CHUNK_SAMPLES), start=1):
            block = codes[start:start + SIGROK_CHUNK_SAMPLES]
            for analog in range(1, codes.shape[1] + 1):
                archive.writestr(_sigrok_chunk_name(analog, chunk),
                                 volts[block[:, analog - 1]].tobytes())


# --- reading ---------------------------------------------------------------------------------

def load(path: PathLike, format: Optional[str] = None, *, channels: object = None,
         period: object = None, unit_id: Optional[int] = None) -> "Recording":
    """The recording in ``path`` (its format from the extension, or ``format``), with its
    description. A ``.dat`` without its ``NAME.dat.json`` needs ``channels=`` (1, 2 or (1, 2))
    and ``period=`` (seconds, a text such as "100us", or "external"); ``unit_id=`` may add the
    unit. Raises ValueError for a file that is not a recording of that format."""
    from .recording import Recording  # noqa: PLC0415

    kind = format_of(path, format)
    source = os.fspath(path)
    if kind == "dat":
        description, codes = _read_dat(source, _dat_fallback(channels, period, unit_id))
    else:
        reader = {"csv": _read_csv, "h5": _read_hdf5, "sr": _read_sigrok}[kind]
        description, codes = reader(source)
    return Recording.from_file(codes, description)


def _dat_fallback(channels: object, period: object,
                  unit_id: Optional[int]) -> Optional[Description]:
    from . import _arguments as args  # noqa: PLC0415
    from .unit import SAMPLE_PERIOD_NS  # noqa: PLC0415

    if channels is None and period is None:
        return None
    if channels is None or period is None:
        raise ValueError("a .dat without its .json needs both channels= and period=")
    chans = args.channels(channels)
    if isinstance(period, str) and period == "external":
        period_ns = 0
    else:
        period_ns = args.period_ns(period, "period", *SAMPLE_PERIOD_NS)  # type: ignore[arg-type]
    unit = None if unit_id is None else args.integer(unit_id, "unit_id", 0, 2**31 - 1)
    return Description(channels=chans, unit_id=unit, requested_period_ns=period_ns,
                       actual_period_ns=float(period_ns) if period_ns else None)


def _bad(path: str, why: str) -> ValueError:
    return ValueError(f"{path}: {why}")


def _parse_json(path: str, text: str) -> Dict[str, str]:
    """The members of a flat JSON object, each as its text form (numbers as written)."""
    import json  # noqa: PLC0415

    try:
        members = json.loads(text, parse_int=str, parse_float=str,
                             parse_constant=lambda name: name)
    except ValueError as error:
        raise _bad(path, f"JSON metadata: {error}") from None
    if not isinstance(members, dict) or not all(isinstance(v, str) for v in members.values()):
        raise _bad(path, "JSON metadata: not one object of strings and numbers")
    return members


def _description(path: str, fields: Dict[str, str]) -> Description:
    if "group_columns" in fields:
        # Its first columns would pass for one unit's channels.
        raise _bad(path, f"a recording of a group of units ({fields['group_columns']}), not of "
                         "one unit: pelmorctl convert takes it to another format")
    try:
        return Description.from_fields(fields)
    except ValueError as error:
        raise _bad(path, str(error)) from None


_DAT_LINES = re.compile(rb"(?:[0-9]{1,4},[0-9]{1,4}\n)*")
_DAT_LINE = re.compile(rb"[0-9]{1,4},[0-9]{1,4}")


def _read_dat(path: str,
              fallback: Optional[Description]) -> Tuple[Description, np.ndarray]:
    sidecar = sidecar_path(path)
    if os.path.exists(sidecar):
        with open(sidecar, encoding="utf-8") as file:
            description = _description(sidecar, _parse_json(sidecar, file.read()))
    elif fallback is not None:
        description = fallback
    else:
        raise _bad(path, f"no {sidecar} beside it: give the recording's channels= and period=")
    with open(path, "rb") as file:
        data = file.read()
    if not _DAT_LINES.fullmatch(data):
        if not data.endswith(b"\n"):
            raise _bad(path, "the last line is not complete")
        for number, line in enumerate(data.split(b"\n"), start=1):
            if not _DAT_LINE.fullmatch(line):
                raise _bad(path, f"line {number}: not CH1,CH2 codes: {line[:40]!r}")
    both = (np.array(data.replace(b"\n", b",").split(b",")[:-1], dtype=np.int64)
            .reshape(-1, 2) if data else np.zeros((0, 2), dtype=np.int64))
    if both.size and both.max() > MAX_CODE:
        row = int(np.argmax(both.max(axis=1) > MAX_CODE)) + 1
        raise _bad(path, f"line {row}: code out of range")
    columns = [channel - 1 for channel in description.channels]
    return description, both[:, columns].astype(np.uint16)


def _read_csv(path: str) -> Tuple[Description, np.ndarray]:
    fields: Dict[str, str] = {}
    rows: List[str] = []
    header: Optional[str] = None
    with open(path, encoding="utf-8", newline="") as file:
        for line in file:
            line = line.rstrip("\n")
            if line.startswith("# "):
                key, colon, value = line[2:].partition(": ")
                if colon:
                    fields[key] = value
            elif header is None:
                header = line
            else:
                rows.append(line)
    description = _description(path, fields)
    columns = len(description.channels)
    volts = np.empty((len(rows), columns), dtype=np.float64)
    for number, row in enumerate(rows, start=1):
        cells = row.split(",")[1:]
        if len(cells) != columns:
            raise _bad(path, f"row {number}: not one value per recorded channel")
        try:
            volts[number - 1] = [float(cell) for cell in cells]
        except ValueError:
            raise _bad(path, f"row {number}: not a number of volts: {row[:60]!r}") from None
    return description, volts_to_code(volts)


def _read_hdf5(path: str) -> Tuple[Description, np.ndarray]:
    h5py = _import_h5py()
    try:
        file = h5py.File(path, "r")
    except OSError as error:
        raise OSError(f"{path}: not an HDF5 file that can be opened ({error}); after a crash "
                      "of its writer, run h5clear -s on it first") from None
    with file:
        fields: Dict[str, str] = {}
        for key, value in file.attrs.items():
            if isinstance(value, bytes):
                value = value.decode("utf-8")
            if isinstance(value, str):
                fields[key] = value
            elif isinstance(value, (np.integer, int)):
                fields[key] = str(int(value))
            elif isinstance(value, (np.floating, float)):
                fields[key] = field_text(float(value))
        description = _description(path, fields)
        dataset = file.get(CODES_DATASET)
        if not isinstance(dataset, h5py.Dataset) or dataset.ndim != 2 or \
                dataset.shape[1] != len(description.channels):
            raise _bad(path, f'the dataset "{CODES_DATASET}" is not N rows of the recorded '
                             "channels")
        codes = dataset[()].astype(np.uint16)
    return description, codes


def _read_sigrok(path: str) -> Tuple[Description, np.ndarray]:
    try:
        archive = zipfile.ZipFile(path)
    except (zipfile.BadZipFile, OSError) as error:
        raise _bad(path, f"not a sigrok session (zip) that can be opened: {error}") from None
    with archive:
        names = set(archive.namelist())
        if SIGROK_DESCRIPTION_MEMBER not in names:
            raise _bad(path, f"no {SIGROK_DESCRIPTION_MEMBER} in it: not written by pelmor")
        text = archive.read(SIGROK_DESCRIPTION_MEMBER).decode("utf-8")
        description = _description(path, _parse_json(path, text))
        columns = []
        for analog in range(1, len(description.channels) + 1):
            parts = []
            chunk = 1
            while _sigrok_chunk_name(analog, chunk) in names:
                data = archive.read(_sigrok_chunk_name(analog, chunk))
                parts.append(np.frombuffer(data[:len(data) - len(data) % 4], dtype="<f4"))
                chunk += 1
            columns.append(volts_to_code(np.concatenate(parts)) if parts
                           else np.zeros(0, dtype=np.uint16))
    if len({len(column) for column in columns}) > 1:
        raise _bad(path, "its channels hold different numbers of samples")
    return description, np.stack(columns, axis=1) if columns else np.zeros((0, 0), np.uint16)


__all__ = ["save", "load", "format_of", "sidecar_path", "Description"]
