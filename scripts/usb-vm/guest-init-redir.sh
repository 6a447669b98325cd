#!/bin/busybox sh
# shellcheck shell=dash
# The guest's first process for the usbredir scenarios: the xHCI host controller (the units
# on it are pelmor-redir's, on the host), udev, then the scenarios, which plug and unplug units
# through the control line on the second serial port. Everything printed goes to the first
# serial port, which the host collects.
/bin/busybox --install -s /bin
export PATH=/bin:/sbin:/usr/bin:/usr/sbin
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
mkdir -p /run /tmp
mount -t tmpfs tmpfs /run
mount -t tmpfs tmpfs /tmp

finish() {
  echo "USBVM-EXIT $1"
  sync
  poweroff -f
}

echo "USBVM-INFO booted after $(cut -d' ' -f1 /proc/uptime) s"
while read -r module; do
  insmod "/usbvm/modules/$module" || { echo "USBVM-ERROR insmod $module failed"; finish 1; }
done </usbvm/modules.list

/lib/systemd/systemd-udevd --daemon || { echo "USBVM-ERROR udevd did not start"; finish 1; }

# Read only by a ThreadSanitizer build of the scenarios.
export TSAN_OPTIONS=suppressions=/usbvm/tsan.supp
# USBVM_ONLY and USBVM_GROUP_SECONDS come from the kernel command line (run-redir.sh).
/usbvm/pelmor-usbvm-redir-scenarios /dev/ttyS1 "${USBVM_ONLY:-}"
finish $?
