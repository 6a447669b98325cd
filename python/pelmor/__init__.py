"""PELMOR-Q8 data-acquisition units from Python, with recordings as numpy arrays.

A thin layer over the C library ``libpelmordrv.so.0`` (through ctypes; nothing to compile)::

    import pelmor

    with pelmor.open() as units:                   # PELMOR_Load ... PELMOR_Unload
        unit = units.wait_for(0, timeout=2.0)      # units register a moment after the load
        print(unit.read())                         # (CH1 V, CH2 V); read_codes() for codes
        unit.d0 = "high"                           # D0/D1: "input", "low" or "high"
        print(unit.lines())
        print(unit.clock_output("10us"))           # clock on D1; the actual period in s
        rec = unit.record(100_000, channels=(1, 2), period="100us",
                          trigger=pelmor.Rising(channel=1, level=0.5, hysteresis_mv=20),
                          pretrigger=1000)
        rec.codes   # uint16, shape (101000, 2); rec.volts in V; rec.t in s, 0 at the trigger
        for block in unit.stream(channels=(1,), period="50us"):
            ...     # numpy blocks as they are drained; leaving the loop stops the unit
    rec.save("run.h5")                             # or .sr, .csv, .dat (+ run.dat.json)
    rec = pelmor.load("run.h5")                    # codes and rec.description (unit, settings)

Periods are seconds (0.0001) or texts with a unit ("100us", "1.5ms", "1s"). Numpy integers,
floats and arrays are accepted wherever ints, floats and sequences are
(``channels=np.array([1, 2])``); the columns are always in the order CH1, CH2.

Trigger levels are honoured exactly: a level between two codes fires on its own side of them
(``Above(0.3)`` fires at the first code at or above 0.3 V); ``trigger.settings()`` shows the
codes the library is told. Rising and Falling fire strictly past the level, Above and Below at
it too. No signal trigger looks at the samples of the pre-trigger history: a crossing while
it fills is not seen.

A stream's blocks own their samples unless ``out=`` (a buffer of the caller's) or
``copy=False`` (read-only views, each valid until the next block) is given.

Errors: a result code of the library raises its exception (``NotLoaded``, ``NoUnit``,
``BadArgument``, ``CommunicationError``, ``Busy``, ``InternalError``, ... all ``PelmorError``
with ``code``, ``meaning`` and ``call``); bad Python arguments raise ``TypeError`` or
``ValueError`` before anything reaches the library. ``read()``, ``read_codes()``, ``lines()``,
``set_line()`` and ``clock_output()`` give up after ``timeout=`` seconds (5 s by default) with
``CallTimeout``. A recording that ends without the caller's stop raises ``RecordingEnded``
carrying every sample drained (``ended_by`` says why); a stream ends its loop and keeps the
reason in ``stream.ended_by``. Leaving a stream's loop stops the unit; Ctrl-C stops the unit,
keeps what was drained and ends the recording or the loop with ``ended_by`` INTERRUPTED.

The library reaches real units over USB and simulated ones at a running ``pelmor-sim``
(the bus that ``PELMOR_SIM_BUS`` names, if set).
"""

from ._library import LibraryNotFound
from .errors import (
    ERRORS,
    BadArgument,
    Busy,
    CallTimeout,
    CommunicationError,
    InternalError,
    MemoryOverflow,
    NotLoaded,
    NotStarted,
    NoUnit,
    OrderError,
    PelmorError,
    RecordingEnded,
    TriggerTimeout,
)
from .description import Description
from .files import load
from .recording import EndReason, Recording, to_volts
from .session import Units, open
from .stream import Block, Stream
from .triggers import Above, Below, External, Falling, Inside, Outside, Rising, Soft, Trigger
from ._acquisition import State
from .unit import LineMode, Lines, Unit, UnitInfo
from .group import Group, GroupBlock, GroupError, GroupRecording, GroupStream, group

__version__ = "0.1.0"

__all__ = [
    "open", "Units", "Unit", "Recording", "Description", "load", "Stream", "Block", "EndReason", "State", "LineMode",
    "Lines", "UnitInfo", "to_volts",
    "Trigger", "Soft", "External", "Rising", "Falling", "Above", "Below", "Inside", "Outside",
    "PelmorError", "NotLoaded", "NoUnit", "BadArgument", "CommunicationError", "Busy",
    "CallTimeout",
    "NotStarted", "MemoryOverflow", "OrderError", "InternalError", "ERRORS",
    "RecordingEnded", "TriggerTimeout", "LibraryNotFound",
    "group", "Group", "GroupRecording", "GroupError", "GroupStream", "GroupBlock",
]
