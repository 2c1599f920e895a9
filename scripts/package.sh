#!/usr/bin/env bash
# Builds the board's Debian package (armhf): the stripped fiscal-core in
# /usr/sbin, its systemd unit, and the /nv directory for its tables.
# Usage: scripts/package.sh FISCAL_CORE VERSION OUTDIR
set -euo pipefail

binary=$1
version=$2
outdir=$3
repo=$(cd "$(dirname "$0")/.." && pwd)
deb="$outdir/fiscal-core_${version}_armhf.deb"

header=$(arm-linux-gnueabihf-readelf -h "$binary")
if ! grep -q "Class: *ELF32" <<<"$header" || ! grep -q "Machine: *ARM" <<<"$header"; then
  echo "package: $binary is no 32-bit ARM program" >&2
  exit 1
fi

stage="$outdir/package"
rm -rf "$stage"
install -d "$stage/DEBIAN" "$stage/usr/sbin" "$stage/lib/systemd/system" "$stage/nv"
arm-linux-gnueabihf-strip -o "$stage/usr/sbin/fiscal-core" "$binary"
chmod 0755 "$stage/usr/sbin/fiscal-core"
install -m 0644 "$repo/deploy/fiscal-core.service" "$stage/lib/systemd/system/"

# Newest symbol versions the program takes: GLIBCXX_3.4.29 (GCC 11's C++
# library) and GLIBC_2.34 (the 64-bit time functions).
cat >"$stage/DEBIAN/control" <<CONTROL
Package: fiscal-core
Version: $version
Architecture: armhf
Maintainer: Fiscal register team <fiscal@localhost>
Depends: libc6 (>= 2.34), libgcc-s1 (>= 3.5), libstdc++6 (>= 11)
Section: misc
Priority: optional
Installed-Size: $(du -sk --exclude=DEBIAN "$stage" | cut -f1)
Description: firmware core of the fiscal cash register
 Answers the point-of-sale computer on the USB serial gadget line, prints on
 the built-in printer and keeps the document archive on the SD card.
 Started at boot by systemd and restarted whenever it exits.
CONTROL

cat >"$stage/DEBIAN/postinst" <<'SCRIPT'
#!/bin/sh
set -e
if [ "$1" = configure ]; then
  # Enabling works in an image being built too; starting needs systemd.
  if command -v systemctl >/dev/null 2>&1; then
    systemctl enable fiscal-core.service
  fi
  if [ -d /run/systemd/system ]; then
    systemctl daemon-reload
    systemctl restart fiscal-core.service
  fi
fi
SCRIPT

cat >"$stage/DEBIAN/prerm" <<'SCRIPT'
#!/bin/sh
set -e
if [ "$1" = remove ]; then
  if [ -d /run/systemd/system ]; then
    systemctl stop fiscal-core.service || true
  fi
  if command -v systemctl >/dev/null 2>&1; then
    systemctl disable fiscal-core.service || true
  fi
fi
SCRIPT

cat >"$stage/DEBIAN/postrm" <<'SCRIPT'
#!/bin/sh
set -e
if [ -d /run/systemd/system ]; then
  systemctl daemon-reload || true
fi
SCRIPT
chmod 0755 "$stage/DEBIAN/postinst" "$stage/DEBIAN/prerm" "$stage/DEBIAN/postrm"

dpkg-deb --root-owner-group --build "$stage" "$deb" >/dev/null

# The package holds what the board needs.
contents=$(dpkg-deb --contents "$deb")
for path in ./usr/sbin/fiscal-core ./lib/systemd/system/fiscal-core.service ./nv/; do
  grep -q " $path\$" <<<"$contents" || { echo "package: $path missing from $deb" >&2; exit 1; }
done
[ "$(dpkg-deb --field "$deb" Architecture)" = armhf ]
echo "package: $deb ($(stat -c %s "$stage/usr/sbin/fiscal-core") bytes of stripped fiscal-core)"
