#!/usr/bin/env bash
# Renders Vorpane's waveform window from a real recording of a pelmor-sim of its own to
# docs/images/waveform*.png: while recording, after Stop, and zoomed to single samples.
# Usage: scripts/render-waveform-screenshots.sh [BUILD_DIR]   (default: build)
# Without DISPLAY it renders on Qt's offscreen platform.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-build}
sim="$build/simulator/pelmor-sim"
tool="$build/SampleProgram/vorpane-waveform-screenshots"
out="$root/docs/images"
for f in "$sim" "$tool"; do
  if [[ ! -x "$f" ]]; then
    echo "render-waveform-screenshots: $f is missing; build it first:" >&2
    echo "  cmake --build $build --target pelmor-sim vorpane-waveform-screenshots" >&2
    exit 1
  fi
done
mkdir -p "$out"

bus="vorpane-waveform-screenshots.$$"
coproc SIM {
  exec "$sim" run --bus-name "$bus" --unit 0:sine,freq=50,amp=1.2:square,freq=20,amp=0.8,offset=-0.6
}
sim_pid=$SIM_PID
trap 'kill "$sim_pid" 2>/dev/null || true; wait "$sim_pid" 2>/dev/null || true' EXIT
ready=""
while IFS= read -r -t 10 line <&"${SIM[0]}"; do
  if [[ "$line" == ready* ]]; then ready=1; break; fi
done
if [[ -z "$ready" ]]; then
  echo "render-waveform-screenshots: pelmor-sim did not start" >&2
  exit 1
fi

if [[ -z "${DISPLAY:-}" ]]; then export QT_QPA_PLATFORM=offscreen; fi
"$tool" --bus-name "$bus" --out "$out"
echo "render-waveform-screenshots: wrote $out/waveform-recording.png, waveform.png, waveform-zoom.png"
