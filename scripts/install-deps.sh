#!/usr/bin/env bash
# Installs the Debian packages that building and testing need; does nothing when they are present.
set -euo pipefail

packages=(
  cmake ninja-build g++ pkg-config make
  libusb-1.0-0-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  qt6-base-dev fonts-ipafont-gothic
  qt6-charts-dev libqt6opengl6-dev  # the waveform plot's comparison with Qt Charts (bench/)
  clang-14 libclang-rt-14-dev
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "install-deps: installing ${missing[*]}"
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
