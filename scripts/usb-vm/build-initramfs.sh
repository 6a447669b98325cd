#!/usr/bin/env bash
# Builds WORK/initramfs.cpio.gz: busybox, the few kernel modules for dummy_hcd and GadgetFS,
# udev's daemon, the gadget and the guest scenarios with the shared libraries they load.
set -euo pipefail
work=${1:?usage: build-initramfs.sh WORK_DIR GADGET SCENARIOS}
gadget=${2:?}
scenarios=${3:?}
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source-path=SCRIPTDIR source=initramfs-common.sh
. "$here/initramfs-common.sh"

kernel_root=$work/kernel-root
kver=$(ls "$kernel_root/lib/modules")
root=$work/initramfs-root
rm -rf "$root"
mkdir -p "$root"/{bin,sbin,proc,sys,dev,run,tmp,etc/udev/rules.d,lib/systemd,usbvm/modules}

copy_busybox

# Modules in load order, with the parameters of the first (two device controllers).
module_paths dummy_hcd gadgetfs >"$work/modules.paths"
: >"$root/usbvm/modules.list"
while read -r path; do
  name=$(basename "$path")
  cp "$path" "$root/usbvm/modules/$name"
  case "$name" in
    dummy_hcd.ko) echo "$name num=2" >>"$root/usbvm/modules.list" ;;
    *) echo "$name" >>"$root/usbvm/modules.list" ;;
  esac
done <"$work/modules.paths"

copy_with_libraries "$work/udev-root/bin/udevadm" /lib/systemd/systemd-udevd
copy_with_libraries "$gadget" /usbvm/pelmor-gadget
copy_with_libraries "$scenarios" /usbvm/pelmor-usbvm-scenarios
cp "$here/guest-init.sh" "$root/init"
cp "$here/tsan-libusb.supp" "$root/usbvm/tsan.supp"
chmod +x "$root/init"

pack_initramfs "$work/initramfs.cpio.gz"
cp "$kernel_root/boot/vmlinuz-$kver" "$work/vmlinuz"
