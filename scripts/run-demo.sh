#!/usr/bin/env bash
# Starts pelmor-sim with two simulated units (device IDs 0 and 5) and opens Vorpane on them.
# Without a display it records a short file with pelmorctl instead and says where it is.
set -euo pipefail
build=${1:-build}
sim="$build/simulator/pelmor-sim"
ctl="$build/tools/pelmorctl/pelmorctl"
vorpane="$build/SampleProgram/vorpane"

sim_pid=""
stop_sim() {
  if [[ -n "$sim_pid" ]]; then
    kill "$sim_pid" 2>/dev/null || true
    wait "$sim_pid" 2>/dev/null || true
  fi
}
trap stop_sim EXIT

if "$sim" ctl list >/dev/null 2>&1; then
  echo "run-demo: a pelmor-sim of this user already runs; using its units"
else
  # The simulator prints "ready" once it listens: wait for that line, not for a guessed delay.
  coproc SIM { exec "$sim" run --unit 0 --unit 5; }
  sim_pid=$SIM_PID
  ready=""
  while IFS= read -r -t 10 line <&"${SIM[0]}"; do
    if [[ "$line" == ready* ]]; then ready=1; break; fi
  done
  if [[ -z "$ready" ]]; then
    echo "run-demo: pelmor-sim did not start" >&2
    exit 1
  fi
  echo "run-demo: pelmor-sim runs with units 0 and 5 (try: $sim ctl unplug 5)"
fi

if [[ -x "$vorpane" && ( -n "${DISPLAY:-}" || -n "${WAYLAND_DISPLAY:-}" ) ]]; then
  "$vorpane"
  exit $?
fi

if [[ -x "$vorpane" ]]; then
  echo "run-demo: no display (DISPLAY and WAYLAND_DISPLAY are unset), so Vorpane cannot open."
else
  echo "run-demo: Vorpane is not built (configure with -DPELMOR_BUILD_GUI=ON)."
fi
mkdir -p out
file="out/demo.csv"
echo "run-demo: recording 2,000 samples of CH1 and CH2 from unit 0 with pelmorctl instead:"
"$ctl" list
"$ctl" record 0 --output "$file" --period 1ms --samples 2000
echo "run-demo: the recording is in $(pwd)/$file ($(wc -l <"$file") lines)"
