#!/usr/bin/env bash
# Builds WORK/redir-initramfs.cpio.gz: busybox, the kernel modules of the xHCI host
# controller, udev's daemon, and the usbredir scenarios with the shared libraries they load.
# The units themselves run on the host (pelmor-redir); the guest only has the host stack.
set -euo pipefail
work=${1:?usage: build-redir-initramfs.sh WORK_DIR SCENARIOS}
scenarios=${2:?}
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source-path=SCRIPTDIR source=initramfs-common.sh
. "$here/initramfs-common.sh"

kernel_root=$work/kernel-root
kver=$(ls "$kernel_root/lib/modules")
root=$work/redir-initramfs-root
rm -rf "$root"
mkdir -p "$root"/{bin,sbin,proc,sys,dev,run,tmp,etc/udev/rules.d,lib/systemd,usbvm/modules}

copy_busybox
: >"$root/usbvm/modules.list"
module_paths xhci_pci | while read -r path; do
  cp "$path" "$root/usbvm/modules/"
  basename "$path" >>"$root/usbvm/modules.list"
done

copy_with_libraries "$work/udev-root/bin/udevadm" /lib/systemd/systemd-udevd
copy_with_libraries "$scenarios" /usbvm/pelmor-usbvm-redir-scenarios
cp "$here/guest-init-redir.sh" "$root/init"
cp "$here/tsan-libusb.supp" "$root/usbvm/tsan.supp"
chmod +x "$root/init"

pack_initramfs "$work/redir-initramfs.cpio.gz"
cp "$kernel_root/boot/vmlinuz-$kver" "$work/vmlinuz"
