# shellcheck shell=bash disable=SC2034,SC2154  # set here for, or by, the sourcing script
# The opening that run.sh and run-redir.sh share, sourced with $usbvm_label (the prefix of the
# messages) and $usbvm_usage set and the build directory as the script's first argument: the
# paths, fail, find_binary and the host's tools and guest packages.
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
build=$(cd "${1:?usage: $usbvm_usage}" && pwd)
work=$build/usb-vm
mkdir -p "$work"
started=$(date +%s)

fail() {
  echo "$usbvm_label: $*" >&2
  echo "0 passed, 1 failed"
  exit 1
}

find_binary() {
  find "$build" -type f -name "$1" -perm -u+x -not -path "*/usb-vm/*" | head -n 1
}

# QEMU and the initramfs tools on the host, the guest's kernel and udev in $work.
prepare_host() {
  "$here/install-host-tools.sh" || fail "cannot install the host tools (qemu-system-x86, cpio, kmod, busybox-static) through apt-get"
  command -v qemu-system-x86_64 >/dev/null || fail "qemu-system-x86_64 is missing after installing qemu-system-x86"
  "$here/fetch-guest-packages.sh" "$work" >/dev/null || fail "cannot fetch the guest kernel or udev through apt"
}
