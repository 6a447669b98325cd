#!/usr/bin/env bash
# Fetches the guest's kernel (the one Debian's linux-image-amd64 depends on) and udev through
# apt, and unpacks them into WORK/kernel-root and WORK/udev-root. The host's own kernel and
# udev are not touched. Cached: a package already unpacked is not fetched again.
set -euo pipefail
work=${1:?usage: fetch-guest-packages.sh WORK_DIR}
mkdir -p "$work/debs"
cd "$work/debs"

kernel_package_name() {
  apt-cache depends linux-image-amd64 2>/dev/null |
    awk '/Depends: linux-image-[0-9]/ {print $2; exit}'
}
kernel_package=$(kernel_package_name)
if [ -z "$kernel_package" ]; then
  # A fresh machine may have no package lists yet.
  if [ "$(id -u)" -eq 0 ]; then sudo=(); else sudo=(sudo); fi
  "${sudo[@]}" apt-get update -qq >/dev/null 2>&1 || true
  kernel_package=$(kernel_package_name)
fi
if [ -z "$kernel_package" ]; then
  echo "usb-vm: apt knows no kernel package behind linux-image-amd64 (run apt-get update?)" >&2
  exit 1
fi

unpack() {  # PACKAGE ROOT
  local package=$1 root=$2
  if [ -f "$root/.unpacked-$package" ]; then return 0; fi
  rm -rf "$root" ./"${package}"_*.deb
  if ! apt-get download "$package" >/dev/null 2>apt-download.err; then
    echo "usb-vm: cannot download $package through apt:" >&2
    cat apt-download.err >&2
    exit 1
  fi
  mkdir -p "$root"
  dpkg-deb -x ./"${package}"_*.deb "$root"
  touch "$root/.unpacked-$package"
}

unpack "$kernel_package" "$work/kernel-root"
unpack udev "$work/udev-root"
ls "$work/kernel-root/lib/modules"
