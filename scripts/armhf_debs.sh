#!/usr/bin/env bash
# Fetches Debian's armhf packages into DEST (kept there: a package whose
# .deb is already in DEST is not fetched again). Uses a private apt state
# beside DEST, so the host's apt and its architectures stay as they are.
# The name linux-image-armmp-lpae stands for the kernel package it depends
# on (the kernel itself, not the metapackage).
# Usage: scripts/armhf_debs.sh DEST PACKAGE...
set -euo pipefail

dest=$1
shift
mkdir -p "$dest"
dest=$(cd "$dest" && pwd)
apt_dir="$dest.apt"
apt_opts=(-o Dir::Etc::SourceList=/dev/null -o "Dir::Etc::SourceParts=$apt_dir/sources.list.d"
  -o Dir::Etc::Preferences=/dev/null -o "Dir::Etc::PreferencesParts=$apt_dir/preferences.d"
  -o "Dir::State=$apt_dir/state" -o "Dir::State::status=$apt_dir/status"
  -o "Dir::Cache=$apt_dir/cache" -o APT::Architecture=armhf -o APT::Architectures::=armhf
  -o Acquire::Retries=5 -o APT::Sandbox::User=root)

missing=()
for p in "$@"; do
  if [ "$p" = linux-image-armmp-lpae ]; then
    compgen -G "$dest/linux-image-*-armmp-lpae_*.deb" >/dev/null || missing+=("$p")
  else
    compgen -G "$dest/${p}_*.deb" >/dev/null || missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

# Debian's archives as the host's apt names them, for armhf.
mkdir -p "$apt_dir/sources.list.d" "$apt_dir/preferences.d" "$apt_dir/state/lists/partial" \
  "$apt_dir/cache/archives/partial"
touch "$apt_dir/status"
rm -f "$apt_dir/sources.list.d/"*
found=0
for f in /etc/apt/sources.list.d/*.sources; do
  [ -e "$f" ] && grep -q 'debian' "$f" || continue
  sed '/^Architectures:/d; /^Types:/a Architectures: armhf' "$f" >"$apt_dir/sources.list.d/$(basename "$f")"
  found=1
done
if [ -f /etc/apt/sources.list ] && grep -q '^deb .*debian' /etc/apt/sources.list; then
  grep '^deb .*debian' /etc/apt/sources.list | sed 's/^deb \(\[[^]]*\] \)\{0,1\}/deb [arch=armhf] /' \
    >"$apt_dir/sources.list.d/host.list"
  found=1
fi
[ "$found" = 1 ] || { echo "armhf: no Debian archive in /etc/apt" >&2; exit 1; }

retry() {
  local try
  for try in 1 2 3 4; do
    "$@" && return 0
    [ "$try" = 4 ] && return 1
    echo "armhf: '$*' failed, trying again in $((try * 5)) s" >&2
    sleep $((try * 5))
  done
}
retry apt-get "${apt_opts[@]}" -q update

names=()
for p in "${missing[@]}"; do
  if [ "$p" = linux-image-armmp-lpae ]; then
    k=$(apt-cache "${apt_opts[@]}" depends linux-image-armmp-lpae |
      sed -n 's/^ *Depends: \(linux-image-[0-9].*-armmp-lpae\)$/\1/p' | head -n1)
    [ -n "$k" ] || { echo "armhf: no armmp-lpae kernel package found" >&2; exit 1; }
    names+=("$k")
  else
    names+=("$p")
  fi
done
tmp=$(mktemp -d "$dest.partial.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
(cd "$tmp" && retry apt-get "${apt_opts[@]}" -q download "${names[@]}")
mv "$tmp"/*.deb "$dest/"
