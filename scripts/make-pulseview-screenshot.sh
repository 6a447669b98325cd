#!/usr/bin/env bash
# Renders docs/images/pulseview-recording.png: a sigrok session recorded by pelmorctl from a
# pelmor-sim of its own, opened in Debian's PulseView on Xvfb with openbox (a picture for the
# README; not part of `make test`).
# Usage: scripts/make-pulseview-screenshot.sh [BUILD_DIR]   (default: build)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-build}
for f in "$build/simulator/pelmor-sim" "$build/tools/pelmorctl/pelmorctl"; do
  if [[ ! -x "$f" ]]; then
    echo "make-pulseview-screenshot: $f is missing; build it first:" >&2
    echo "  cmake --build $build --target pelmor-sim pelmorctl" >&2
    exit 1
  fi
done
if ! command -v pulseview >/dev/null; then
  echo "make-pulseview-screenshot: PulseView is missing: apt-get install pulseview" >&2
  exit 1
fi
python=/usr/bin/python3
[ -x "$python" ] || python=python3
exec "$python" "$root/tests/display/pulseview_screenshot.py" "$build" \
  "$root/docs/images/pulseview-recording.png"
