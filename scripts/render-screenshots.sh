#!/usr/bin/env bash
# Renders Vorpane's main window, a panel at rest, a panel during a recording and the panel's
# waveform window (recording, after Stop, zoomed to single samples) to docs/images/*.png from the
# real program on Xvfb with openbox, worked with real X input, against a pelmor-sim of its own.
# Usage: scripts/render-screenshots.sh [BUILD_DIR]   (default: build)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-build}
for f in "$build/simulator/pelmor-sim" "$build/SampleProgram/vorpane"; do
  if [[ ! -x "$f" ]]; then
    echo "render-screenshots: $f is missing; build it first:" >&2
    echo "  cmake --build $build --target pelmor-sim vorpane" >&2
    exit 1
  fi
done
exec python3 "$root/tests/display/render_screenshots.py" "$build" "$root/docs/images"
