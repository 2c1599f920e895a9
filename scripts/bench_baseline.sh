#!/usr/bin/env bash
# Builds the bench of an older tree (a commit of this repository) for make
# bench's side-by-side figures: its sources from git into OUT/src, its
# release build into OUT/build, its fiscal-bench into OUT/bin. A build
# already made for the same commit is used again.
#   scripts/bench_baseline.sh COMMIT OUT [JOBS]
set -euo pipefail
commit=${1:?commit}
out=${2:?output directory}
jobs=${3:-2}
root=$(cd "$(dirname "$0")/.." && pwd)
mkdir -p "$out"
out=$(cd "$out" && pwd)

if ! full=$(git -C "$root" rev-parse --verify --quiet "$commit^{commit}"); then
  echo "bench-baseline: commit $commit is not in this repository's history (a shallow clone?)" >&2
  exit 1
fi
if [ -x "$out/bin/fiscal-bench" ] && [ "$(cat "$out/COMMIT" 2>/dev/null)" = "$full" ]; then
  exit 0
fi
rm -rf "$out/src" "$out/bin" "$out/COMMIT"
mkdir -p "$out/src"
git -C "$root" archive "$full" | tar -x -C "$out/src"
echo "bench-baseline: building the bench of ${full:0:12} in $out" >&2
cmake -S "$out/src" -B "$out/build" -DCMAKE_BUILD_TYPE=Release -DFISCAL_BIN_DIR="$out/bin" \
  -DFISCAL_BUILD_TESTS=OFF >"$out/cmake.log" 2>&1 || { cat "$out/cmake.log" >&2; exit 1; }
cmake --build "$out/build" -j "$jobs" --target fiscal-bench >"$out/build.log" 2>&1 ||
  { tail -30 "$out/build.log" >&2; exit 1; }
echo "$full" >"$out/COMMIT"
