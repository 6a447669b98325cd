#!/usr/bin/env bash
# Builds WORK/initramfs.cpio.gz: busybox, the few kernel modules for dummy_hcd and GadgetFS,
# udev's daemon, the gadget and the guest scenarios with the shared libraries they load.
set -euo pipefail
work=${1:?usage: build-initramfs.sh WORK_DIR GADGET SCENARIOS}
gadget=${2:?}
scenarios=${3:?}
here=$(cd "$(dirname "$0")" && pwd)

kernel_root=$work/kernel-root
kver=$(ls "$kernel_root/lib/modules")
root=$work/initramfs-root
rm -rf "$root"
mkdir -p "$root"/{bin,sbin,proc,sys,dev,run,tmp,etc/udev/rules.d,lib/systemd,usbvm/modules}

cp /bin/busybox "$root/bin/busybox"
if ldd "$root/bin/busybox" >/dev/null 2>&1; then
  echo "usb-vm: /bin/busybox is not the static build (package busybox-static)" >&2
  exit 1
fi

# Modules in load order, with the parameters of the first (two device controllers).
depmod -b "$kernel_root" "$kver"
for module in dummy_hcd gadgetfs; do
  modprobe -d "$kernel_root" -S "$kver" --show-depends "$module"
done | awk '$1 == "insmod" && !seen[$2]++ {print $2}' >"$work/modules.paths"
: >"$root/usbvm/modules.list"
while read -r path; do
  name=$(basename "$path")
  cp "$path" "$root/usbvm/modules/$name"
  case "$name" in
    dummy_hcd.ko) echo "$name num=2" >>"$root/usbvm/modules.list" ;;
    *) echo "$name" >>"$root/usbvm/modules.list" ;;
  esac
done <"$work/modules.paths"

# Copies a binary with every shared library it loads, at the same paths.
copy_with_libraries() {  # SOURCE TARGET_IN_ROOT
  local source=$1 target=$2
  mkdir -p "$root/$(dirname "$target")"
  cp -L "$source" "$root/$target"
  local missing
  missing=$(ldd "$source" | awk '/not found/ {print $1}')
  if [ -n "$missing" ]; then
    echo "usb-vm: $source needs libraries this host lacks: $missing" >&2
    exit 1
  fi
  ldd "$source" | awk '$2 == "=>" && $3 ~ /^\// {print $3} $1 ~ /^\// {print $1}' |
    while read -r library; do
      [ -e "$root$library" ] || cp -L --parents "$library" "$root"
    done
}

copy_with_libraries "$work/udev-root/bin/udevadm" /lib/systemd/systemd-udevd
copy_with_libraries "$gadget" /usbvm/pelmor-gadget
copy_with_libraries "$scenarios" /usbvm/pelmor-usbvm-scenarios
cp "$here/guest-init.sh" "$root/init"
cp "$here/tsan-libusb.supp" "$root/usbvm/tsan.supp"
chmod +x "$root/init"

(cd "$root" && find . | cpio -o -H newc --quiet | gzip -1) >"$work/initramfs.cpio.gz"
cp "$kernel_root/boot/vmlinuz-$kver" "$work/vmlinuz"
