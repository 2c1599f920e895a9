#!/usr/bin/env bash
# make test-repeat: the tests matching REGEX in the build tree BUILD, N rounds
# in a row, each round with ctest -j JOBS. Every round runs even after one
# failed; each prints its time and the tests that failed, the last line
# counts the rounds that passed. Exit status 1 when any round failed.
# Usage: scripts/repeat_tests.sh BUILD REGEX N JOBS
set -uo pipefail
build=${1:?build tree}
regex=${2:?test regex}
rounds=${3:?number of rounds}
jobs=${4:-2}
if ! [[ "$rounds" =~ ^[1-9][0-9]*$ ]]; then
  echo "repeat: N is a count of rounds, not '$rounds'" >&2
  exit 2
fi
count=$(ctest --test-dir "$build" -N -R "$regex" | sed -n 's/^Total Tests: //p')
if [ -z "$count" ] || [ "$count" -eq 0 ]; then
  echo "repeat: no test in $build matches '$regex'" >&2
  exit 2
fi
logs=$(mktemp -d "${TMPDIR:-/tmp}/fiscal-repeat-XXXXXX")
passed=0
for ((i = 1; i <= rounds; i++)); do
  start=$(date +%s)
  if ctest --test-dir "$build" -R "$regex" -j "$jobs" --output-on-failure >"$logs/round$i.log" 2>&1; then
    rm -f "$logs/round$i.log"
    passed=$((passed + 1))
    echo "repeat: round $i of $rounds passed ($count tests, $(( $(date +%s) - start )) s)"
  else
    failed=$(sed -En "s/^[[:space:]]*[0-9]+ - ([^ ]+).*/\1/p" "$logs/round$i.log" | paste -sd " " -)
    echo "repeat: round $i of $rounds FAILED ($(( $(date +%s) - start )) s): ${failed:-see the log}; log $logs/round$i.log"
  fi
done
echo "repeat: $passed of $rounds rounds passed ($count tests matching '$regex'; JOBS=$jobs, $(nproc) cores)"
[ "$passed" -eq "$rounds" ] && rmdir "$logs" 2>/dev/null
[ "$passed" -eq "$rounds" ]
