#!/usr/bin/env bash
# Renders Vorpane's main window, a panel at rest and a panel during a recording to
# docs/images/*.png, on Qt's offscreen platform, against a pelmor-sim of its own.
# Usage: scripts/render-screenshots.sh [BUILD_DIR]   (default: build)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-build}
sim="$build/simulator/pelmor-sim"
tool="$build/SampleProgram/vorpane-screenshots"
out="$root/docs/images"
for f in "$sim" "$tool"; do
  if [[ ! -x "$f" ]]; then
    echo "render-screenshots: $f is missing; build it first:" >&2
    echo "  cmake --build $build --target pelmor-sim vorpane-screenshots" >&2
    exit 1
  fi
done
mkdir -p "$out"

# A bus of this run's own, so that a simulator someone else runs is never touched.
bus="vorpane-screenshots.$$"
coproc SIM { exec "$sim" run --bus-name "$bus" --unit 0:sine,freq=50,amp=1.2:dc,v=-0.75 --unit 5; }
sim_pid=$SIM_PID
trap 'kill "$sim_pid" 2>/dev/null || true; wait "$sim_pid" 2>/dev/null || true' EXIT
ready=""
while IFS= read -r -t 10 line <&"${SIM[0]}"; do
  if [[ "$line" == ready* ]]; then ready=1; break; fi
done
if [[ -z "$ready" ]]; then
  echo "render-screenshots: pelmor-sim did not start" >&2
  exit 1
fi

QT_QPA_PLATFORM=offscreen "$tool" --bus-name "$bus" --out "$out"
echo "render-screenshots: wrote $out/main-window.png, panel.png, panel-recording.png"
