#!/usr/bin/env bash
# Runs every benchmark binary of a build.
set -euo pipefail
build=${1:-build}
found=0
for b in "$build"/bench/pelmor_bench_*; do
  [ -x "$b" ] || continue
  found=1
  echo "== $(basename "$b")"
  "$b"
done
[ "$found" = 1 ] || echo "run-bench: no benchmarks built in $build/bench"

# Streaming 16 units through the Python package against the same recording drained from C++.
python=/usr/bin/python3
[ -x "$python" ] || python=python3
if [ -x "$build/bench/pelmor_stream_drain_client" ] && "$python" -c "import numpy" 2>/dev/null; then
  echo "== python_stream_bench"
  "$python" "$(dirname "$0")/../bench/python_stream_bench.py" --build "$build"
else
  echo "run-bench: python_stream_bench skipped (needs $build/bench/pelmor_stream_drain_client and python3-numpy)"
fi

# pelmor-iiod serving 16 units to 16 iio_readdev over loopback, against the local C++ client.
# PELMOR_IIOD_BENCH_SECONDS sets the streaming time (default 20 s).
if [ -x "$build/tools/pelmor-iiod/pelmor-iiod" ] && command -v iio_readdev >/dev/null 2>&1 &&
  "$python" -c "import numpy" 2>/dev/null; then
  echo "== iiod_stream_bench"
  "$python" "$(dirname "$0")/../bench/iiod_stream_bench.py" --build "$build"
else
  echo "run-bench: iiod_stream_bench skipped (needs $build/tools/pelmor-iiod/pelmor-iiod, iio_readdev and python3-numpy)"
fi

# Through pelmorctl, read back with h5py: a group of 16 units on one clock output beside 16
# single recordings (GROUP_BENCH_SECONDS, default 5), and 16 units recorded into HDF5 by 16
# pelmorctl at once, every sample checked, the tools' RSS sampled (HDF5_LONG_RUN_SECONDS,
# default 10). The full proof of each is 600 s.
if [ -x "$build/tools/pelmorctl/pelmorctl" ] && "$python" -c "import h5py, numpy" 2>/dev/null; then
  echo "== group_record_bench"
  "$python" "$(dirname "$0")/../bench/group_record_bench.py" --build "$build" \
    --seconds "${GROUP_BENCH_SECONDS:-5}"
  echo "== hdf5_long_run"
  "$python" "$(dirname "$0")/../bench/hdf5_long_run.py" --build "$build" \
    --seconds "${HDF5_LONG_RUN_SECONDS:-10}"
else
  echo "run-bench: group_record_bench and hdf5_long_run skipped (need pelmorctl, python3-h5py and python3-numpy)"
fi
