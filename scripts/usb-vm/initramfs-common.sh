# shellcheck shell=bash disable=SC2154  # root and kernel_root: set by the sourcing script
# Helpers of the initramfs builders, sourced with $root (the tree being built) and
# $kernel_root (the unpacked kernel package) set.

# The modules the named ones need, in load order, as paths into $kernel_root.
module_paths() {  # MODULE...
  local kver
  kver=$(ls "$kernel_root/lib/modules")
  depmod -b "$kernel_root" "$kver"
  for module in "$@"; do
    modprobe -d "$kernel_root" -S "$kver" --show-depends "$module"
  done | awk '$1 == "insmod" && !seen[$2]++ {print $2}'
}

# Copies a binary with every shared library it loads, at the same paths.
copy_with_libraries() {  # SOURCE TARGET_IN_ROOT
  local source=$1 target=$2
  mkdir -p "$root/$(dirname "$target")"
  cp -L "$source" "$root/$target"
  ldd "$source" >/dev/null 2>&1 || return 0  # static, or a script: nothing more to copy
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

# busybox (the static build) as every shell tool of the guest.
copy_busybox() {
  cp /bin/busybox "$root/bin/busybox"
  if ldd "$root/bin/busybox" >/dev/null 2>&1; then
    echo "usb-vm: /bin/busybox is not the static build (package busybox-static)" >&2
    exit 1
  fi
}

# Packs $root into OUTPUT (a gzip'd newc cpio archive).
pack_initramfs() {  # OUTPUT
  (cd "$root" && find . | cpio -o -H newc --quiet | gzip -1) >"$1"
}
