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

# The end of a guest run, from its serial log $1: the summary line, and exit 1 unless the
# scenario program ended with 0 (the scenarios may all pass and the program still fail at its
# end: a sanitizer's report). $2, if given, names a function that tells more about a guest
# that ended before it reported.
finish_guest_run() {
  local log=$1 tell_more=${2:-} summary exit_line
  summary=$(tr -d '\r' <"$log" | grep -E '^[0-9]+ passed, [0-9]+ failed$' | tail -n 1 || true)
  if [ -z "$summary" ]; then
    echo "$usbvm_label: the guest ended before the scenarios reported; the end of its log:" >&2
    tail -n 40 "$log" >&2
    if [ -n "$tell_more" ]; then "$tell_more"; fi
    fail "no result from the guest"
  fi
  echo "$summary"
  exit_line=$(tr -d '\r' <"$log" | grep -E '^USBVM-EXIT [0-9]+$' | tail -n 1 || true)
  if [ "$exit_line" != "USBVM-EXIT 0" ]; then
    echo "$usbvm_label: the scenario program ended with '${exit_line#USBVM-EXIT }' (see $log)" >&2
    exit 1
  fi
}
