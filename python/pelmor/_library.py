"""Loading libpelmordrv and declaring the signatures of its 17 exports and of the extension
that tell why a recording ended, when its samples were taken and which unit is which."""

from __future__ import annotations

import ctypes
import os
from ctypes import (POINTER, Structure, c_double, c_int16, c_int32, c_int64, c_uint8, c_uint16,
                    c_uint32, c_void_p)
from typing import Callable, Optional, Tuple, Union

from .errors import RESULT_SUCCESS, error_for

SONAME = "libpelmordrv.so.0"


class RecordingInfo(Structure):
    """PELMOR_RecordingInfo of pelmordrv.h: the state, why the latest recording ended and the
    host times of its samples."""

    _fields_ = [
        ("size", c_uint32),
        ("state", c_uint8),
        ("end_cause", c_uint8),
        ("end_command", c_uint8),
        ("end_failure", c_uint8),
        ("unit_status", c_uint8),
        ("reserved", c_uint8 * 3),
        ("time_flags", c_uint32),
        ("trigger_index", c_int64),
        ("first_monotonic_ns", c_int64),
        ("first_realtime_ns", c_int64),
        ("trigger_monotonic_ns", c_int64),
        ("trigger_realtime_ns", c_int64),
        ("time_bound_ns", c_int64),
        ("period_ns", c_double),
        ("period_bound_ns", c_double),
    ]


class UnitIdentity(Structure):
    """PELMOR_UnitIdentity of pelmordrv.h: where the unit is plugged in, its serial number and
    bcdDevice, and whether another unit present reports the same device ID."""

    _fields_ = [
        ("size", c_uint32),
        ("bcd_device", c_uint16),
        ("duplicate_id", c_uint8),
        ("reserved", c_uint8),
        ("location", ctypes.c_char * 64),
        ("serial", ctypes.c_char * 64),
    ]


# PELMOR_END_*, PELMOR_END_COMMAND_*, PELMOR_EXCHANGE_* and PELMOR_TIME_* of pelmordrv.h (a test
# holds them against it).
END_NONE, END_STOPPED, END_UNIT_REMOVED, END_RING_FULL, END_UNIT_OVERRAN = 0, 1, 2, 3, 4
END_UNIT_ENDED, END_EXCHANGE_FAILED, END_ORDER_ERROR, END_NOT_STARTED, END_NO_MEMORY = 5, 6, 7, 8, 9
END_COMMAND_POLL, END_COMMAND_FETCH = ord("C"), ord("D")
EXCHANGE_NOT_SENT, EXCHANGE_WRITE_FAILED, EXCHANGE_TIMED_OUT = 1, 2, 3
EXCHANGE_READ_FAILED, EXCHANGE_WRONG_LENGTH, EXCHANGE_WRONG_CONTENT = 4, 5, 6
TIME_SAMPLES, TIME_PERIOD = 1, 2

# name: (result type, argument types, how many leading arguments a failure's text shows).
# A function with the result type c_int16 answers a result code: a non-zero one raises its
# exception (errcheck), so that no caller checks codes itself. The sample arrays of Get_Data
# are passed as plain addresses (c_void_p) so that a drain writes straight into numpy memory.
_SIGNATURES = {
    "PELMOR_Load": (None, [], 0),
    "PELMOR_Unload": (None, [], 0),
    "PELMOR_Chk": (c_int16, [c_int16], 1),
    "PELMOR_Ad_Single": (c_int16, [c_int16, c_uint8, POINTER(c_uint16)], 2),
    "PELMOR_DIO_Dir": (c_int16, [c_int16, c_uint8, c_uint8], 3),
    "PELMOR_DIO_Out": (c_int16, [c_int16, c_uint8, c_uint8], 3),
    "PELMOR_DIO_In": (c_int16, [c_int16, POINTER(c_uint8)], 1),
    "PELMOR_DIO_Status": (c_int16, [c_int16, POINTER(c_uint8)], 1),
    "PELMOR_IntClk": (c_double, [c_int32], 1),
    "PELMOR_ExtTimer": (c_double, [c_int32], 1),
    "PELMOR_ExtTimer_Set": (c_int16, [c_int16, c_int32], 2),
    "PELMOR_Trigger_Set": (c_int16, [c_int16, c_uint8, c_int16, c_int16, c_int32], 5),
    "PELMOR_Ad_Start": (c_int16, [c_int16, c_uint8, c_uint8, c_int32], 4),
    "PELMOR_Ad_Stop": (c_int16, [c_int16], 1),
    "PELMOR_Get_Status": (c_int16, [c_int16, POINTER(c_uint8), POINTER(c_int32)], 1),
    "PELMOR_Get_Data": (c_int16, [c_int16, c_void_p, c_void_p, POINTER(c_int32)], 1),
    "PELMOR_SoftTrigger": (c_int16, [c_int16], 1),
    "PELMOR_Recording_Info": (c_int16, [c_int16, POINTER(RecordingInfo)], 1),
    "PELMOR_Unit_Identity": (c_int16, [c_int16, POINTER(UnitIdentity)], 1),
}


class LibraryNotFound(OSError):
    """libpelmordrv could not be loaded, or lacks one of its exports."""


def _installed_library() -> Optional[str]:
    """The library beside this package when `make install` put both under one prefix."""
    try:
        from . import _install_paths  # written by `make install`
    except ImportError:
        return None
    path = os.path.join(_install_paths.LIBDIR, SONAME)
    return path if os.path.exists(path) else None


def load(library: Union[str, os.PathLike, None] = None) -> ctypes.CDLL:
    """Opens libpelmordrv: the given path, else the soname through the dynamic loader's
    search (ldconfig cache, LD_LIBRARY_PATH), else the copy installed beside this package."""
    candidates = [os.fspath(library)] if library is not None else [SONAME]
    if library is None:
        installed = _installed_library()
        if installed:
            candidates.append(installed)
    errors = []
    for candidate in candidates:
        try:
            lib = ctypes.CDLL(candidate)
        except OSError as error:
            errors.append(str(error))
            continue
        _declare(lib, candidate)
        return lib
    raise LibraryNotFound(
        "cannot load the PELMOR-Q8 library (" + "; ".join(errors) + "); install it "
        "(make install, then ldconfig) or pass its path: "
        "pelmor.open(library='.../libpelmordrv.so.0')"
    )


def _result_check(name: str, shown: int) -> Callable[..., int]:
    """The errcheck of a function that answers a result code: 0 passes, any other code raises
    its exception, which names the call with its first ``shown`` arguments."""

    def errcheck(result: int, function: object, arguments: Tuple[object, ...]) -> int:
        if result != RESULT_SUCCESS:
            shown_arguments = ", ".join(str(a) for a in arguments[:shown])
            raise error_for(result, f"{name}({shown_arguments})")
        return result

    return errcheck


def _declare(lib: ctypes.CDLL, where: str) -> None:
    for name, (restype, argtypes, shown) in _SIGNATURES.items():
        try:
            function = getattr(lib, name)
        except AttributeError:
            raise LibraryNotFound(f"{where} has no function {name}") from None
        function.restype = restype
        function.argtypes = argtypes
        if restype is c_int16:
            function.errcheck = _result_check(name, shown)
