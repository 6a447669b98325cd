#!/usr/bin/env bash
# Runs every libFuzzer target of a build for a bounded time, each on a scratch copy of its seed
# corpus in fuzz/corpus/<name> (new inputs stay out of the repository unless copied in by hand).
# Usage: scripts/fuzz.sh BUILD_DIR [SECONDS_EACH]   (default 25 s each)
# A crash leaves its input as crash-* in the current directory and fails the run.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:?usage: fuzz.sh BUILD_DIR [SECONDS_EACH]}
seconds=${2:-25}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
found=0
for f in "$build"/pelmor_fuzz_* "$build"/fuzz/pelmor_fuzz_*; do
  [ -x "$f" ] || continue
  found=1
  name=$(basename "$f")
  name=${name#pelmor_fuzz_}
  mkdir -p "$work/$name"
  [ -d "$root/fuzz/corpus/$name" ] && cp -r "$root/fuzz/corpus/$name/." "$work/$name/"
  echo "== $name (${seconds} s)"
  rc=0
  "$f" -max_total_time="$seconds" -max_len=4096 -timeout=10 -rss_limit_mb=2048 \
       "$work/$name" >"$work/$name.log" 2>&1 || rc=$?
  grep -E "DONE|^Done" "$work/$name.log" | tail -2 || true
  if [ "$rc" != 0 ]; then
    tail -40 "$work/$name.log"
    echo "fuzz.sh: $name failed (exit $rc); its input is saved as crash-*/leak-*/timeout-* here"
    exit 1
  fi
done
[ "$found" = 1 ] || { echo "fuzz.sh: no fuzz targets in $build"; exit 1; }
