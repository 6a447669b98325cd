#!/usr/bin/env bash
# Sixteen units on the guest's real xHCI host stack: pelmor-redir serves 17 usbredir units on
# the host (IDs 0 ... 16; the last one past the library's table), QEMU carries them to two xHCI
# controllers of the guest as usb-redir devices, and the guest runs the scenarios, which reach
# pelmor-redir's control through the guest's second serial port. Prints each scenario's result
# and "N passed, N failed"; exits non-zero on a failure and when something it needs cannot be
# had.
#
#   scripts/usb-vm/run-redir.sh BUILD_DIR   (holds pelmor-redir, pelmor-usbvm-redir-scenarios)
#
# USBVM_GROUP_SECONDS=N records the group of eight for N s (default 5); USBVM_ONLY=WORD runs
# only the scenarios whose name holds WORD (one word, no spaces).
set -euo pipefail
usbvm_label="usb-vm (usbredir)"
usbvm_usage="run-redir.sh BUILD_DIR"
# shellcheck source=SCRIPTDIR/run-common.sh
source "$(dirname "$0")/run-common.sh"

redir=$(find_binary pelmor-redir)
scenarios=$(find_binary pelmor-usbvm-redir-scenarios)
if [ -z "$redir" ] || [ -z "$scenarios" ]; then
  fail "pelmor-redir and pelmor-usbvm-redir-scenarios are not built in $build"
fi

prepare_host
"$here/build-redir-initramfs.sh" "$work" "$scenarios" || fail "cannot build the initramfs"
prepared=$(date +%s)

# Unix socket paths are short: the sockets live in a folder of their own under /tmp.
sockets=$(mktemp -d /tmp/pelmor-usbvm.XXXXXX)
redir_pid=
cleanup() {
  if [ -n "$redir_pid" ]; then kill "$redir_pid" 2>/dev/null || true; fi
  rm -rf "$sockets"
}
trap cleanup EXIT

# Unit uK has device ID K-1; CH2 counts from 200 x ID, so every sample names its unit.
units=17
redir_args=(--control "$sockets/ctl")
qemu_units=()
for ((k = 1; k <= units; k++)); do
  id=$((k - 1))
  redir_args+=(--unit "$id:counter:counter,start=$((200 * id))" --socket "$sockets/u$k")
  # An xHCI controller has at most 15 USB 2 ports: the units are spread over two.
  qemu_units+=(-chardev "socket,id=u$k,path=$sockets/u$k,server=on,wait=off"
    -device "usb-redir,chardev=u$k,bus=xhci$((k % 2)).0")
done
"$redir" "${redir_args[@]}" >"$work/redir.log" 2>&1 &
redir_pid=$!

# Software emulation unless asked for KVM: on these machines /dev/kvm exists but a KVM guest
# never starts (nested virtualisation), which would hang the step until its time-out.
accel=${USBVM_ACCEL:-tcg}
append="console=ttyS0 loglevel=3 panic=-1"
# Words with '=' and no '.' that the kernel does not know reach the guest's init as its
# environment.
group_seconds=${USBVM_GROUP_SECONDS:-}
only=${USBVM_ONLY:-}
if [ -n "$group_seconds" ]; then
  [[ "$group_seconds" =~ ^[0-9]+$ ]] || fail "USBVM_GROUP_SECONDS must be a number of seconds"
  append+=" USBVM_GROUP_SECONDS=$group_seconds"
fi
if [ -n "$only" ]; then
  [[ "$only" =~ ^[A-Za-z0-9_-]+$ ]] || fail "USBVM_ONLY must be one word"
  append+=" USBVM_ONLY=$only"
fi
log=$work/redir-serial.log
rm -f "$log"
# -display none and -monitor none: CI has no terminal on standard input. The first serial port
# is the console, the second the control line to pelmor-redir.
timeout 900 qemu-system-x86_64 -machine "q35,accel=$accel" -cpu max -smp 2 -m 1024 -net none \
  -display none -monitor none -serial "file:$log" -no-reboot \
  -chardev "socket,id=control,path=$sockets/ctl,server=on,wait=off" -serial chardev:control \
  -device qemu-xhci,id=xhci0,p2=9,p3=1 -device qemu-xhci,id=xhci1,p2=9,p3=1 \
  "${qemu_units[@]}" \
  -kernel "$work/vmlinuz" -initrd "$work/redir-initramfs.cpio.gz" \
  -append "$append" </dev/null ||
  fail "QEMU failed or ran past 15 minutes (serial log: $log)"

tr -d '\r' <"$log" | grep -E '^(USBVM-|RUN |PASS |FAIL |     )' || true
finished=$(date +%s)
echo "usb-vm (usbredir): $((finished - started)) s in all, $((finished - prepared)) s of them in QEMU"
tell_redir_log() {
  echo "usb-vm (usbredir): pelmor-redir's log ($work/redir.log):" >&2
  tail -n 20 "$work/redir.log" >&2
}
finish_guest_run "$log" tell_redir_log
