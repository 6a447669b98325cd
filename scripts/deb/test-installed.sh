#!/usr/bin/env bash
# Installs the packages that scripts/deb/build.sh made, uses them as an installed user would,
# then purges them and checks that nothing they installed is left. Needs root (or sudo).
# Usage: scripts/deb/test-installed.sh [DEB_DIR]   (default build-deb)
set -uo pipefail
cd "$(dirname "$0")/../.."
src=$(pwd)
debs=$(realpath "${1:-build-deb}")
work=$(mktemp -d /tmp/pelmor-deb-test.XXXXXX)
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"

mapfile -t files < <(ls "$debs"/*.deb)
[ ${#files[@]} -gt 0 ] || { echo "deb-test: no packages in $debs" >&2; exit 1; }
mapfile -t packages < <(for f in "${files[@]}"; do dpkg-deb -f "$f" Package; done)

passed=0
failed=0
check() {  # check NAME COMMAND...: runs the command, counts and reports the result
  local name=$1
  shift
  if "$@" >"$work/$name.log" 2>&1; then
    passed=$((passed + 1))
    echo "deb-test: ok   $name"
  else
    failed=$((failed + 1))
    echo "deb-test: FAIL $name"
    sed 's/^/    /' "$work/$name.log"
  fi
}

sim_pid=""
xvfb_pid=""
purged=0
purge() {
  [ $purged -eq 1 ] && return
  purged=1
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq "${packages[@]}" >"$work/purge.log" 2>&1
}
cleanup() {
  [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
  purge
  rm -rf "$work"
}
trap cleanup EXIT

echo "deb-test: installing ${packages[*]}"
if ! $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq \
  -o DPkg::Lock::Timeout=300 "${files[@]}" >"$work/install.log" 2>&1; then
  cat "$work/install.log" >&2
  echo "deb-test: apt-get install failed" >&2
  exit 1
fi
for p in "${packages[@]}"; do dpkg -L "$p"; done | sort -u >"$work/installed-paths"

# Every check runs the installed programs from /usr/bin, never the build tree.
export PATH=/usr/bin:/bin
export PELMOR_SIM_BUS="pelmor-deb-test.$$"

check clock-without-unit bash -c '
  out=$(pelmorctl clock 100us) && echo "$out" && grep -q "internal sample clock: 100000.0 ns" <<<"$out"'

start_sim() {
  pelmor-sim run --unit 0 >"$work/sim.out" 2>&1 &
  sim_pid=$!
  for _ in $(seq 1 100); do
    grep -q '^ready' "$work/sim.out" && return 0
    kill -0 "$sim_pid" 2>/dev/null || break
    sleep 0.1
  done
  cat "$work/sim.out"
  return 1
}
check simulator-starts start_sim
check list-finds-unit bash -c 'out=$(pelmorctl list) && echo "$out" &&
  grep -qx "0  sim:.*/unit-1  serial -  bcd 0000" <<<"$out" && [ "$(wc -l <<<"$out")" -eq 1 ]'
check record-to-file bash -c "
  pelmorctl record 0 -o '$work/rec.dat' --samples 2000 --period 100us &&
  lines=\$(wc -l <'$work/rec.dat') && echo \"\$lines lines\" && [ \"\$lines\" -eq 2000 ]"

check c-client-pkg-config bash -c "
  cc '$src/packaging/client/client.c' \$(pkg-config --cflags --libs pelmordrv) -o '$work/client' &&
  '$work/client'"
check cmake-client-find-package bash -c "
  cmake -S '$src/packaging/client' -B '$work/cmake-client' -G Ninja >/dev/null &&
  cmake --build '$work/cmake-client' >/dev/null && '$work/cmake-client/client'"

check python-reads-unit /usr/bin/python3 -c "
import pelmor
print(pelmor.__file__)
with pelmor.open() as units:
    print(units.wait_for(0, timeout=10.0).read_codes())"

start_vorpane_from_menu_entry() {
  local entry=/usr/share/applications/vorpane.desktop
  local exec_line
  exec_line=$(sed -n 's/^Exec=//p' "$entry" | sed 's/ %[fFuU]//g')
  [ -n "$exec_line" ] || { echo "no Exec line in $entry"; return 1; }
  local display=:$((90 + $$ % 100))
  Xvfb "$display" -screen 0 1024x768x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
  xvfb_pid=$!
  for _ in $(seq 1 100); do
    DISPLAY=$display xdotool getmouselocation >/dev/null 2>&1 && break
    sleep 0.1
  done
  DISPLAY=$display $exec_line >"$work/vorpane.log" 2>&1 &
  local app=$!
  local found=1
  if DISPLAY=$display timeout 30 xdotool search --sync --name 'PELMOR-Q8' >/dev/null; then
    found=0
    # Unit 0 of the simulator gets its panel.
    DISPLAY=$display timeout 30 xdotool search --sync --name 'ID = 0' >/dev/null || found=1
  fi
  kill "$app" 2>/dev/null
  wait "$app" 2>/dev/null
  cat "$work/vorpane.log"
  return $found
}
check vorpane-from-menu-entry start_vorpane_from_menu_entry
check menu-entry-icon test -f /usr/share/icons/hicolor/scalable/apps/vorpane.svg
check udev-rule-in-place test -f /usr/lib/udev/rules.d/70-pelmor-q8.rules
check iiod-unit-installed-not-enabled bash -c '
  test -f /usr/lib/systemd/system/pelmor-iiod.service &&
  ! systemctl is-enabled --quiet pelmor-iiod 2>/dev/null'
check iiod-serves-unit bash -c "
  pelmor-iiod --listen 127.0.0.1:0 >'$work/iiod.out' 2>'$work/iiod.err' & pid=\$!
  for _ in \$(seq 1 100); do grep -q '^listening on' '$work/iiod.out' && break; sleep 0.1; done
  port=\$(sed -n 's/^listening on .*://p' '$work/iiod.out')
  out=\$(iio_info -u ip:127.0.0.1:\$port); rc=\$?
  kill \$pid; wait \$pid; echo \"\$out\"; cat '$work/iiod.err'
  [ \$rc -eq 0 ] && grep -q 'iio:device0: pelmor-q8' <<<\"\$out\""

kill "$sim_pid" 2>/dev/null
sim_pid=""

purge
left_behind() {
  local left=0
  while read -r path; do
    [ -f "$path" ] || [ -L "$path" ] || continue
    echo "left behind: $path"
    left=1
  done <"$work/installed-paths"
  for p in "${packages[@]}"; do
    if dpkg-query -W -f='${Status}\n' "$p" 2>/dev/null | grep -q installed; then
      echo "still installed: $p"
      left=1
    fi
  done
  return $left
}
check purge-removes-everything left_behind

echo "deb-test: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
