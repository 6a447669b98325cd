#!/usr/bin/env bash
# Runs the soak of a build: 16 simulated units under random recordings, hot-plugging and line
# traffic. Usage: scripts/soak.sh [BUILD_DIR] [SECONDS] [SEED]
#   CI: scripts/soak.sh build        (the default length, about 2 minutes)
#   on demand: scripts/soak.sh build 3600
set -euo pipefail
build=${1:-build}
soak="$build/tests/soak/pelmor_soak_tests"
[ -x "$soak" ] || { echo "soak.sh: $soak is not built"; exit 1; }
[ -n "${2:-}" ] && export PELMOR_SOAK_SECONDS="$2"
[ -n "${3:-}" ] && export PELMOR_SOAK_SEED="$3"
exec "$soak" --gtest_brief=0
