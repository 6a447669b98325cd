#!/usr/bin/env bash
# One command for the real-USB scenarios: host tools through apt-get, the guest kernel and
# udev through apt, an initramfs with the gadget and the scenarios, one boot under QEMU with
# software emulation, and the result. Prints "N passed, N failed"; exits non-zero on a failure
# and when something it needs cannot be had.
#
#   scripts/usb-vm/run.sh BUILD_DIR   (BUILD_DIR holds pelmor-gadget and pelmor-usbvm-scenarios)
set -euo pipefail
usbvm_label="usb-vm"
usbvm_usage="run.sh BUILD_DIR"
# shellcheck source=SCRIPTDIR/run-common.sh
source "$(dirname "$0")/run-common.sh"

gadget=$(find_binary pelmor-gadget)
scenarios=$(find_binary pelmor-usbvm-scenarios)
if [ -z "$gadget" ] || [ -z "$scenarios" ]; then
  fail "pelmor-gadget and pelmor-usbvm-scenarios are not built in $build"
fi

prepare_host
"$here/build-initramfs.sh" "$work" "$gadget" "$scenarios" || fail "cannot build the initramfs"

# Software emulation unless asked for KVM: on these machines /dev/kvm exists but a KVM guest
# never starts (nested virtualisation), which would hang the step until its time-out.
accel=${USBVM_ACCEL:-tcg}
log=$work/serial.log
rm -f "$log"
# -display none and -monitor none: CI has no terminal on standard input.
timeout 900 qemu-system-x86_64 -machine "q35,accel=$accel" -cpu max -smp 2 -m 1024 -net none \
  -display none -monitor none -serial "file:$log" -no-reboot \
  -kernel "$work/vmlinuz" -initrd "$work/initramfs.cpio.gz" \
  -append "console=ttyS0 loglevel=3 panic=-1" </dev/null ||
  fail "QEMU failed or ran past 15 minutes (serial log: $log)"

tr -d '\r' <"$log" | grep -E '^(USBVM-|RUN |PASS |FAIL |     )' || true
echo "usb-vm: $(($(date +%s) - started)) s in all"
finish_guest_run "$log"
