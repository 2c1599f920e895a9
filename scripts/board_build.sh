#!/usr/bin/env bash
# Assembles the emulated board in build/board/ from the register's package
# and Debian's armhf packages: the kernel and its device tree, an initramfs
# root (busybox, the C and C++ runtime, the modules of board/modules, the
# package installed, board/init). Downloads are kept in build/board/debs/;
# the image is made again only when one of its inputs changed.
# Usage: scripts/board_build.sh PACKAGE.deb
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
deb=$(realpath "$1")
out="$repo/build/board"
logs="$out/logs"
mkdir -p "$out" "$logs"

# Runs a step with its output in logs/NAME.log; on failure one line names
# the step and its log.
step() {
  local name=$1
  shift
  local rc
  set +e
  (set -e; "$@") >"$logs/$name.log" 2>&1
  rc=$?
  set -e
  if [ "$rc" != 0 ]; then
    echo "board: step '$name' failed, see $logs/$name.log" >&2
    exit 1
  fi
}

# Debian's armhf packages of the board, fetched once and kept.
debs="$out/debs"
step download "$repo/scripts/armhf_debs.sh" "$debs" linux-image-armmp-lpae busybox-static libc6 libstdc++6 libgcc-s1 gcc-12-base

# Inputs of the image: the package, the downloads, board/ and this script.
# The package counts by what it holds (a package built again from the same
# binary differs only in its timestamps).
package_sum=$({ dpkg-deb --fsys-tarfile "$deb" | tar -xOf -; dpkg-deb --ctrl-tarfile "$deb" | tar -xOf -; } |
  sha256sum | cut -d' ' -f1)
stamp=$( (echo "$package_sum"; sha256sum "$debs"/*.deb "$repo"/board/init "$repo"/board/modules "$0" | cut -d' ' -f1) |
  sha256sum | cut -d' ' -f1)
if [ -f "$out/image.stamp" ] && [ "$(cat "$out/image.stamp")" = "$stamp" ] &&
    [ -f "$out/vmlinuz" ] && [ -f "$out/board.dtb" ] && [ -f "$out/initrd.img" ]; then
  echo "board: build/board is up to date"
  exit 0
fi

assemble() {
  local kx="$out/kernel" root="$out/root"
  rm -rf "$kx" "$root"
  mkdir -p "$kx" "$root"
  dpkg -x "$debs"/linux-image-*.deb "$kx"
  local kver
  kver=$(ls "$kx/lib/modules")
  cp "$kx/boot/vmlinuz-$kver" "$out/vmlinuz"
  cp "$kx/usr/lib/linux-image-$kver/vexpress-v2p-ca15-tc1.dtb" "$out/board.dtb"
  depmod -b "$kx" "$kver"

  # The runtime: the libraries of Debian's packages, nothing of their docs,
  # each package registered as installed in the root's dpkg database.
  local d admin="$root/var/lib/dpkg"
  mkdir -p "$admin/info" "$admin/updates" "$admin/triggers" "$root/var/log"
  : >"$admin/status"
  for d in libc6 libstdc++6 libgcc-s1 gcc-12-base busybox-static; do
    dpkg -x "$debs/${d}_"*.deb "$root"
    dpkg-deb -f "$debs/${d}_"*.deb | sed '/^Package:/a Status: install ok installed' >>"$admin/status"
    echo >>"$admin/status"
  done
  rm -rf "$root/usr/share" "$root/usr/lib/arm-linux-gnueabihf/gconv"
  # Their file lists: what of each is in the root.
  local list
  for d in libc6 libstdc++6 libgcc-s1 gcc-12-base busybox-static; do
    list="$admin/info/$d.list"
    [ "$(dpkg-deb -f "$debs/${d}_"*.deb Multi-Arch)" = same ] && list="$admin/info/$d:armhf.list"
    dpkg-deb --fsys-tarfile "$debs/${d}_"*.deb | tar -t | sed 's#^\.##; s#/$##; s#^$#/.#' |
      while IFS= read -r f; do if [ -e "$root$f" ] || [ -L "$root$f" ]; then echo "$f"; fi; done >"$list"
  done
  dpkg --root="$root" --add-architecture armhf

  # The modules named in board/modules and what they depend on.
  local mdir="$kx/lib/modules/$kver" want=() m line dep
  mapfile -t want < <(grep -v '^#' "$repo/board/modules")
  local need=()
  for m in "${want[@]}"; do
    line=$(grep -E "/(${m}|${m//-/_})\.ko:" "$mdir/modules.dep") || { echo "module $m not in $kver" >&2; return 1; }
    for dep in ${line//:/}; do need+=("$dep"); done
  done
  for m in $(printf '%s\n' "${need[@]}" | sort -u); do
    install -D -m 0644 "$mdir/$m" "$root/lib/modules/$kver/$m"
  done
  cp "$mdir"/modules.order "$mdir"/modules.builtin* "$root/lib/modules/$kver/"
  depmod -b "$root" "$kver"

  # The register's package, installed by dpkg into the root: dpkg refuses
  # it when a dependency is missing there or too old. Its maintainer
  # scripts run on this machine with DPKG_ROOT set to the root.
  dpkg --root="$root" --log="$root/var/log/dpkg.log" --force-script-chrootless -i "$deb"
  dpkg --root="$root" -s fiscal-core | grep -qx 'Status: install ok installed' ||
    { echo "fiscal-core is not installed in the root" >&2; return 1; }
  [ -x "$root/usr/sbin/fiscal-core" ] || { echo "the package has no /usr/sbin/fiscal-core" >&2; return 1; }
  mkdir -p "$root/nv" "$root/mnt/sd" "$root/etc/board"
  install -m 0755 "$repo/board/init" "$root/init"
  install -m 0644 "$repo/board/modules" "$root/etc/board/modules"

  (cd "$root" && find . -print0 | LC_ALL=C sort -z | cpio --null -o -H newc --owner 0:0 --quiet) |
    gzip -1 >"$out/initrd.img.new"
  mv "$out/initrd.img.new" "$out/initrd.img"
}
step assemble assemble
echo "$stamp" >"$out/image.stamp"
echo "board: build/board/{vmlinuz,board.dtb,initrd.img} ($(du -h "$out/initrd.img" | cut -f1) initramfs)"
