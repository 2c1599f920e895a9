#!/usr/bin/env bash
# Builds the board's Debian package (armhf): the stripped fiscal-core in
# /usr/sbin, its systemd unit, its copyright and changelog; the install
# script makes /nv for its tables. Its dependencies are computed by
# dpkg-shlibdeps from the binary and the symbols files of Debian's armhf
# runtime packages (the ones the emulated board is made of, fetched into
# build/board/debs/).
# Usage: scripts/package.sh FISCAL_CORE VERSION OUTDIR
set -euo pipefail

binary=$1
version=$2
outdir=$(cd "$3" && pwd)
repo=$(cd "$(dirname "$0")/.." && pwd)
deb="$outdir/fiscal-core_${version}_armhf.deb"

header=$(arm-linux-gnueabihf-readelf -h "$binary")
if ! grep -q "Class: *ELF32" <<<"$header" || ! grep -q "Machine: *ARM" <<<"$header"; then
  echo "package: $binary is no 32-bit ARM program" >&2
  exit 1
fi

stage="$outdir/package"
rm -rf "$stage"
doc="$stage/usr/share/doc/fiscal-core"
install -d "$stage/DEBIAN" "$stage/usr/sbin" "$stage/lib/systemd/system" "$doc"
arm-linux-gnueabihf-strip -o "$stage/usr/sbin/fiscal-core" "$binary"
chmod 0755 "$stage/usr/sbin/fiscal-core"
install -m 0644 "$repo/deploy/fiscal-core.service" "$stage/lib/systemd/system/"
install -m 0644 "$repo/deploy/copyright" "$doc/copyright"
sed "1s/(0\.1\.0)/($version)/" "$repo/deploy/changelog" | gzip -9n >"$doc/changelog.gz"
chmod 0644 "$doc/changelog.gz"

# Depends: what dpkg-shlibdeps finds for the binary in the symbols files of
# the armhf runtime packages.
debs="$repo/build/board/debs"
shlibs="$outdir/shlibdeps"
if ! "$repo/scripts/armhf_debs.sh" "$debs" libc6 libstdc++6 libgcc-s1 >"$outdir/armhf-debs.log" 2>&1; then
  echo "package: fetching Debian's armhf runtime packages failed, see $outdir/armhf-debs.log" >&2
  exit 1
fi
rm -rf "$shlibs"
mkdir -p "$shlibs/debian"
search=()
for p in libc6 libstdc++6 libgcc-s1; do
  dpkg-deb -R "$debs/${p}_"*.deb "$shlibs/$p"
  search+=("-S$shlibs/$p" "-l$shlibs/$p/lib/arm-linux-gnueabihf" "-l$shlibs/$p/usr/lib/arm-linux-gnueabihf")
done
printf 'Source: fiscal-core\n\nPackage: fiscal-core\nArchitecture: armhf\n' >"$shlibs/debian/control"
ln -s "$(cd "$stage" && pwd)" "$shlibs/debian/fiscal-core"
if ! depends=$(cd "$shlibs" && DEB_HOST_ARCH=armhf DEB_HOST_MULTIARCH=arm-linux-gnueabihf \
    dpkg-shlibdeps -O "${search[@]}" debian/fiscal-core/usr/sbin/fiscal-core 2>"$outdir/shlibdeps.log" |
    sed -n 's/^shlibs:Depends=//p') || [ -z "$depends" ]; then
  echo "package: dpkg-shlibdeps found no dependencies, see $outdir/shlibdeps.log" >&2
  exit 1
fi

cat >"$stage/DEBIAN/control" <<CONTROL
Package: fiscal-core
Version: $version
Architecture: armhf
Maintainer: Fiscal register team <fiscal-core@fiscal-register.example.org>
Depends: $depends
Section: misc
Priority: optional
Installed-Size: $(du -sk --exclude=DEBIAN "$stage" | cut -f1)
Description: firmware core of the fiscal cash register
 Answers the point-of-sale computer on the USB serial gadget line, prints on
 the built-in printer and keeps the document archive on the SD card.
 Started at boot by systemd and restarted whenever it exits.
CONTROL

# The maintainer scripts honour DPKG_ROOT (empty on a board, the image's
# root when an image is built by dpkg --root on another machine): they
# touch only that root and start or stop nothing but on the running system.
cat >"$stage/DEBIAN/postinst" <<'SCRIPT'
#!/bin/sh
set -e
if [ "$1" = configure ]; then
  # The tables, settings and internal storage live in /nv (on a board, its
  # own file system mounted there).
  mkdir -p "${DPKG_ROOT:-}/nv"
  # Enabling works in an image being built too; starting needs systemd.
  if command -v systemctl >/dev/null 2>&1; then
    if [ -n "${DPKG_ROOT:-}" ]; then
      systemctl --root="$DPKG_ROOT" enable fiscal-core.service
    else
      systemctl enable fiscal-core.service
    fi
  fi
  if [ -z "${DPKG_ROOT:-}" ] && [ -d /run/systemd/system ]; then
    systemctl daemon-reload
    systemctl restart fiscal-core.service
  fi
fi
SCRIPT

cat >"$stage/DEBIAN/prerm" <<'SCRIPT'
#!/bin/sh
set -e
if [ "$1" = remove ]; then
  if [ -z "${DPKG_ROOT:-}" ] && [ -d /run/systemd/system ]; then
    systemctl stop fiscal-core.service || true
  fi
  if command -v systemctl >/dev/null 2>&1; then
    if [ -n "${DPKG_ROOT:-}" ]; then
      systemctl --root="$DPKG_ROOT" disable fiscal-core.service || true
    else
      systemctl disable fiscal-core.service || true
    fi
  fi
fi
SCRIPT

cat >"$stage/DEBIAN/postrm" <<'SCRIPT'
#!/bin/sh
set -e
if [ -z "${DPKG_ROOT:-}" ] && [ -d /run/systemd/system ]; then
  systemctl daemon-reload || true
fi
SCRIPT
chmod 0755 "$stage/DEBIAN/postinst" "$stage/DEBIAN/prerm" "$stage/DEBIAN/postrm"

dpkg-deb --root-owner-group --build "$stage" "$deb" >/dev/null

# The package holds what the board needs.
contents=$(dpkg-deb --contents "$deb")
for path in ./usr/sbin/fiscal-core ./lib/systemd/system/fiscal-core.service \
    ./usr/share/doc/fiscal-core/copyright ./usr/share/doc/fiscal-core/changelog.gz; do
  grep -q " $path\$" <<<"$contents" || { echo "package: $path missing from $deb" >&2; exit 1; }
done
[ "$(dpkg-deb --field "$deb" Architecture)" = armhf ]
# Debian's package checks: no errors.
if ! lintian --fail-on error "$deb" >"$outdir/lintian.log" 2>&1; then
  echo "package: lintian found errors in $deb, see $outdir/lintian.log" >&2
  exit 1
fi
echo "package: $deb ($(stat -c %s "$stage/usr/sbin/fiscal-core") bytes of stripped fiscal-core; Depends: $depends)"
