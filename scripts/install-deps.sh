#!/usr/bin/env bash
# Installs the Debian packages that building and testing need; does nothing when they are present.
set -euo pipefail

packages=(
  cmake ninja-build g++ pkg-config make
  libusb-1.0-0-dev libusbredirparser-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  qt6-base-dev fonts-ipafont-gothic
  python3 xvfb openbox xdotool xclip x11-utils imagemagick
  qt6-charts-dev libqt6opengl6-dev
  clang-14 libclang-rt-14-dev
  python3-numpy python3-pytest python3-matplotlib python3-setuptools python3-pip python3-venv
  debhelper dh-python lintian fakeroot
  qt6-l10n-tools qt6-tools-dev
  libhdf5-dev libzip-dev libavahi-client-dev
  hdf5-tools python3-h5py python3-pandas sigrok-cli libiio-utils python3-libiio iproute2
  vde-switch vde-wirefilter nftables
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

# Not Debian, or no way to become root: say what is missing and let the build go on with what
# is there (CMake then reports what it cannot find, and optional parts are left out).
if ! command -v apt-get >/dev/null 2>&1; then
  echo "install-deps: apt-get is not available; install these (Debian 12 names) by hand:" >&2
  echo "  ${missing[*]}" >&2
  exit 0
fi
if [ "$(id -u)" -ne 0 ] && ! command -v sudo >/dev/null 2>&1; then
  echo "install-deps: not root and no sudo; install these by hand: ${missing[*]}" >&2
  exit 0
fi

echo "install-deps: installing ${missing[*]}"
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
# Several builds may run this at once: wait for apt's lock instead of failing on it.
lock=(-o DPkg::Lock::Timeout=600)
$sudo apt-get "${lock[@]}" update -qq
$sudo apt-get "${lock[@]}" install -y -qq --no-install-recommends "${missing[@]}"
