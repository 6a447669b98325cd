#!/usr/bin/env python3
"""Records a triggered capture from a unit and saves a plot of it.

With a simulator:

    pelmor-sim run --unit 0:sine,freq=50,amp=2:square,freq=25,amp=1 &
    python3 python/examples/record_plot.py --output scope.png

The recording starts where CH1 rises through 0.5 V and keeps 2 ms before that point and
38 ms from it on, both channels at 100 us per sample.
"""

from __future__ import annotations

import argparse
import sys

import matplotlib

matplotlib.use("Agg")  # files only; no display needed
import matplotlib.pyplot as plt  # noqa: E402

import pelmor  # noqa: E402


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--unit", type=int, default=0, help="device ID (default 0)")
    parser.add_argument("--output", default="recording.png", help="PNG file to write")
    parser.add_argument("--library", help="path of libpelmordrv.so.0 (default: the installed one)")
    options = parser.parse_args()

    with pelmor.open(library=options.library) as units:
        unit = units.wait_for(options.unit, timeout=5.0)
        rec = unit.record(
            380,
            channels=(1, 2),
            period="100us",
            trigger=pelmor.Rising(channel=1, level=0.5, hysteresis_mv=20),
            pretrigger=20,
            timeout=5.0,
        )

    milliseconds = rec.t * 1e3
    figure, axes = plt.subplots(figsize=(8, 4), dpi=100)
    for column, channel in enumerate(rec.channels):
        axes.plot(milliseconds, rec.volts[:, column], label=f"CH{channel}", linewidth=1.2)
    axes.axvline(0.0, color="grey", linestyle="--", linewidth=0.8, label="trigger")
    axes.axhline(0.5, color="grey", linestyle=":", linewidth=0.8)
    axes.set_xlabel("time from the trigger (ms)")
    axes.set_ylabel("input (V)")
    axes.set_ylim(-2.6, 2.6)
    axes.set_title(f"PELMOR-Q8 unit {rec.unit_id}: CH1 rising through 0.5 V, "
                   f"{len(rec)} samples at {rec.period * 1e6:g} us")
    axes.grid(True, linewidth=0.3)
    axes.legend(loc="upper right")
    figure.tight_layout()
    figure.savefig(options.output)
    print(f"{len(rec)} samples ({rec.ended_by.value}); plot in {options.output}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
