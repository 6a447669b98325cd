#!/bin/busybox sh
# shellcheck shell=dash
# The guest's first process: the USB device and host controllers, GadgetFS, udev, then the
# scenarios. Everything it prints goes to the serial console, which the host collects.
/bin/busybox --install -s /bin
export PATH=/bin:/sbin:/usr/bin:/usr/sbin
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
mkdir -p /run /tmp /dev/gadget
mount -t tmpfs tmpfs /run
mount -t tmpfs tmpfs /tmp

finish() {
  echo "USBVM-EXIT $1"
  sync
  poweroff -f
}

while read -r module args; do
  # shellcheck disable=SC2086
  insmod "/usbvm/modules/$module" $args || { echo "USBVM-ERROR insmod $module failed"; finish 1; }
done </usbvm/modules.list
mount -t gadgetfs gadgetfs /dev/gadget || { echo "USBVM-ERROR cannot mount gadgetfs"; finish 1; }
echo "USBVM-INFO device controllers:" /sys/class/udc/*
echo "USBVM-INFO gadgetfs files:" /dev/gadget/*

/lib/systemd/systemd-udevd --daemon || { echo "USBVM-ERROR udevd did not start"; finish 1; }

# Read only by a ThreadSanitizer build of the scenarios.
export TSAN_OPTIONS=suppressions=/usbvm/tsan.supp
/usbvm/pelmor-usbvm-scenarios /usbvm/pelmor-gadget
finish $?
