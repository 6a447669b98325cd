#!/usr/bin/env bash
# Builds the binary packages (libpelmordrv0, libpelmordrv-dev, pelmor-tools, vorpane and
# python3-pelmor) from the tree with debhelper, then checks them with lintian. The tree is copied first, so the build leaves nothing in the work tree.
# Usage: scripts/deb/build.sh [OUT_DIR]   (default build-deb; the .deb files land there)
set -euo pipefail
cd "$(dirname "$0")/../.."
out=$(realpath -m "${1:-build-deb}")
stage="$out/src"

# The version has one home: the project() line of CMakeLists.txt.
version=$(sed -n 's/^project(pelmor VERSION \([0-9][0-9.]*\).*/\1/p' CMakeLists.txt)
[ -n "$version" ] || { echo "deb: no version in CMakeLists.txt" >&2; exit 1; }

rm -rf "$out"
mkdir -p "$stage"
git ls-files -z --cached --others --exclude-standard | grep -zv '^build' |
  tar --null -T - -cf - | tar -xf - -C "$stage"

cat >"$stage/debian/changelog" <<CHANGELOG
pelmor ($version) unstable; urgency=medium

  * Packages built from the tree at $(git rev-parse --short HEAD 2>/dev/null || echo unknown).

 -- PELMOR-Q8 driver developers <pelmor-dev@example.invalid>  $(date -R)
CHANGELOG

echo "deb: building pelmor $version in $stage"
(cd "$stage" && dpkg-buildpackage -b -us -uc -j"$(nproc)" >"$out/dpkg-buildpackage.log" 2>&1) || {
  tail -n 60 "$out/dpkg-buildpackage.log" >&2
  echo "deb: dpkg-buildpackage failed; the whole log is $out/dpkg-buildpackage.log" >&2
  exit 1
}
ls -1 "$out"/*.deb

# Errors fail the build; warnings and information are printed for the record.
echo "deb: lintian"
lintian --fail-on error "$out"/*.changes
