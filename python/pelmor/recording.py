"""A finished recording as numpy arrays, and why a recording ended."""

from __future__ import annotations

import enum
import os
from typing import Optional, Tuple, Union

import numpy as np

from .description import Description

VOLTS_PER_CODE = 2.5 / 2048.0
ZERO_CODE = 2048


def to_volts(codes: np.ndarray) -> np.ndarray:
    """Volts of sample codes: (code - 2048) / 2048 * 2.5, as float64."""
    return (np.asarray(codes, dtype=np.float64) - ZERO_CODE) * VOLTS_PER_CODE


class EndReason(str, enum.Enum):
    """Why a recording or a stream ended. ``early`` is true for the endings that the caller
    did not ask for; ``record()`` raises ``RecordingEnded`` for those."""

    COMPLETE = "complete"  # every requested sample was recorded
    STOPPED = "stopped"  # the caller stopped it (stop(), close(), leaving the loop)
    INTERRUPTED = "interrupted"  # Ctrl-C (KeyboardInterrupt)
    TRIGGER_TIMEOUT = "trigger timeout"  # no trigger within the time allowed
    UNIT_GONE = "unit gone"  # the unit was unplugged or stopped answering as present
    RING_FULL = "ring full"  # the library's ring filled: samples were not drained in time
    UNIT_ENDED = "ended by the unit"  # its sample memory overran, or an exchange with it failed
    MISALIGNED = "misaligned"  # a group's units did not take the same samples (a missing wire)

    @property
    def early(self) -> bool:
        return self in (EndReason.UNIT_GONE, EndReason.RING_FULL, EndReason.UNIT_ENDED,
                        EndReason.MISALIGNED)

    def describe(self, samples: int, detail: Optional[str] = None) -> str:
        why = {
            EndReason.COMPLETE: "the recording is complete",
            EndReason.STOPPED: "the recording was stopped",
            EndReason.INTERRUPTED: "the recording was interrupted (Ctrl-C)",
            EndReason.TRIGGER_TIMEOUT: "the trigger did not fire in time",
            EndReason.UNIT_GONE: "the unit went away during the recording",
            EndReason.RING_FULL: "the library's ring filled before the samples were drained",
            EndReason.UNIT_ENDED: (
                "the unit ended the recording (its sample memory overran, or an exchange "
                "with it failed)"
            ),
            EndReason.MISALIGNED: (
                "the units of the group did not take the same samples (is every external "
                "clock input wired to the clock output?)"
            ),
        }[self]
        if detail:
            why = f"{why.split(' (')[0]}: {detail}"
        return f"{why}; {samples} samples were kept"


class Recording:
    """The samples of one recording.

    ``codes``: uint16, shape (N, number of channels), one column per recorded channel in the
    order of ``channels``. ``volts``: the same as float64 volts. ``t``: seconds of each sample,
    0 at the trigger sample (negative in the pre-trigger part). ``trigger_index``: the row of
    the trigger sample (None when the trigger never fired). ``ended_by``: an ``EndReason``
    (None for a loaded recording whose file gives another end, or none). ``description``: a
    ``pelmor.Description`` with the unit, the settings and the end, as the files hold it.

    ``save(path)`` writes it to a file that ``pelmor.load(path)`` and ``pelmorctl convert``
    read."""

    def __init__(
        self,
        codes: np.ndarray,
        channels: Tuple[int, ...],
        period: Optional[float],
        trigger_index: Optional[int],
        ended_by: Optional[EndReason],
        unit_id: Optional[int],
        description: Optional[Description] = None,
        end_detail: Optional[str] = None,
    ) -> None:
        self.codes = codes
        self.channels = channels
        self.period = period
        self.trigger_index = trigger_index
        self.ended_by = ended_by
        self.unit_id = unit_id
        # The library's own words for an end the caller did not ask for ("the reply to poll
        # (C) did not come in time"); None when it says no more than ended_by.
        self.end_detail = end_detail
        self._volts: Optional[np.ndarray] = None
        if description is None:
            ns = 0 if period is None else round(period * 1e9)
            description = Description(channels=channels, requested_period_ns=ns,
                                      actual_period_ns=None if period is None else period * 1e9)
        self.description = description.replace(
            channels=channels, unit_id=unit_id, trigger_sample_index=trigger_index,
            end_cause=description.end_cause if ended_by is None else (
                ended_by.value if not end_detail else f"{ended_by.value}: {end_detail}"),
            sample_count=len(self))

    @classmethod
    def from_file(cls, codes: np.ndarray, description: Description) -> "Recording":
        """A recording read from a file: its attributes from the description."""
        period = description.actual_period_ns
        reason, _, detail = (description.end_cause or "").partition(": ")
        try:
            ended_by: Optional[EndReason] = EndReason(reason)
        except ValueError:
            ended_by = None
        recording = cls(codes, description.channels, None if period is None else period / 1e9,
                        description.trigger_sample_index, ended_by, description.unit_id,
                        description, end_detail=detail or None if ended_by else None)
        # The file's own count stays: a file that holds fewer samples than it says shows it.
        recording.description = recording.description.replace(
            sample_count=description.sample_count)
        return recording

    def save(self, path: Union[str, "os.PathLike[str]"], format: Optional[str] = None) -> None:
        """Writes the recording and its description to ``path``: HDF5 (``.h5``/``.hdf5``,
        needs h5py), a sigrok session (``.sr``), CSV (``.csv``) or ``.dat`` (with
        ``NAME.dat.json`` beside it), by the extension or ``format=`` ("h5", "sr", "csv",
        "dat"). The file is replaced only once it is complete."""
        from . import files  # noqa: PLC0415

        files.save(self, path, format)

    def __len__(self) -> int:
        return int(self.codes.shape[0])

    def __repr__(self) -> str:
        period = "external clock" if self.period is None else f"period={self.period:g}s"
        ended = None if self.ended_by is None else self.ended_by.value
        return (
            f"<pelmor.Recording unit {self.unit_id}, {len(self)} samples of channels "
            f"{self.channels}, {period}, trigger_index={self.trigger_index}, "
            f"ended_by={ended!r}>"
        )

    @property
    def volts(self) -> np.ndarray:
        if self._volts is None:
            self._volts = to_volts(self.codes)
        return self._volts

    @property
    def t(self) -> np.ndarray:
        """Seconds from the trigger sample. Needs the internal sample clock."""
        if self.period is None:
            raise ValueError("recorded on the external clock: the sample period is unknown")
        origin = 0 if self.trigger_index is None else self.trigger_index
        return (np.arange(len(self), dtype=np.float64) - origin) * self.period

    def channel(self, number: int) -> np.ndarray:
        """The codes of channel 1 or 2."""
        if number not in self.channels:
            raise ValueError(f"channel {number} was not recorded (channels {self.channels})")
        return self.codes[:, self.channels.index(number)]
