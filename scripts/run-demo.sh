#!/usr/bin/env bash
# Starts pelmor-sim with two simulated units (device IDs 0 and 5), then runs the demo client
# against them, and stops the simulator again.
set -euo pipefail
build=${1:-build}
sim="$build/simulator/pelmor-sim"
ctl="$build/tools/pelmorctl/pelmorctl"

if "$sim" ctl list >/dev/null 2>&1; then
  echo "run-demo: a pelmor-sim of this user is already running; using its units"
  exec "$ctl" list
fi

# The simulator prints "ready" once it listens; wait for that line instead of guessing a delay.
coproc SIM { exec "$sim" run --unit 0 --unit 5; }
sim_pid=$SIM_PID
trap 'kill "$sim_pid" 2>/dev/null || true; wait "$sim_pid" 2>/dev/null || true' EXIT
ready=""
while IFS= read -r -t 10 line <&"${SIM[0]}"; do
  if [[ "$line" == ready* ]]; then ready=1; break; fi
done
if [[ -z "$ready" ]]; then
  echo "run-demo: pelmor-sim did not start" >&2
  exit 1
fi

echo "pelmor-sim runs with units 0 and 5. Units that answer:"
"$ctl" list
