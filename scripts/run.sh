#!/usr/bin/env bash
# make run: the simulated register in sim-data/, in the foreground.
# A new device on the first run, the same device on every later run.
# Ctrl-C is a power cut.
# Usage: scripts/run.sh [--tcp PORT] [--web PORT] [--verbose] [--root DIR] [--bin DIR]
#   (defaults: no TCP, no panel, sim-data, build/bin; the last two are for tests)
set -euo pipefail
cd "$(dirname "$0")/.."

root=sim-data
bin=build/bin
tcp=""
web=""
verbose=""
while [ $# -gt 0 ]; do
  case "$1" in
    --tcp) tcp="${2:?--tcp needs a port number}"; shift 2 ;;
    --web) web="${2:?--web needs a port number}"; shift 2 ;;
    --verbose) verbose=1; shift ;;
    --root) root="${2:?--root needs a directory}"; shift 2 ;;
    --bin) bin="${2:?--bin needs a directory}"; shift 2 ;;
    *) echo "run: unknown argument $1 (usage: scripts/run.sh [--tcp PORT] [--web PORT] [--verbose] [--root DIR] [--bin DIR])" >&2; exit 2 ;;
  esac
done
sim=$bin/fiscal-sim
frctl="$bin/frctl"
[ "$root" = sim-data ] || frctl="$bin/frctl --port $root/host"
for p in "$tcp" "$web"; do
  if [ -n "$p" ] && ! [[ "$p" =~ ^[0-9]+$ ]]; then
    echo "run: a port is a number, not '$p'" >&2
    exit 2
  fi
done
if [ ! -x "$sim" ]; then
  echo "run: $sim is missing; build it with 'make'" >&2
  exit 1
fi

# One register per directory: fiscal-sim itself locks $root/ and refuses a
# second start, naming the running one.
args=(--root "$root")
[ -n "$tcp" ] && args+=(--host-tcp "$tcp")
[ -n "$web" ] && args+=(--web "$web")
[ -n "$verbose" ] && args+=(--verbose)
new="the same device as last time"
[ -e "$root/sys/bus/i2c/devices/0-0050/eeprom" ] || new="a new device"

echo "Simulated fiscal register in $root/ ($new)."
echo "  host line  $root/host  (serial, 115200 8N1: point any serial program or POS at it)"
[ -n "$tcp" ] && echo "  host TCP   127.0.0.1:$tcp  (one connection at a time, the same bytes)"
[ -n "$web" ] && echo "  panel      http://127.0.0.1:$web/  (paper, state, paper/card/power/clock controls)"
echo "  paper      $root/printer/tape.txt and $root/printer/tape.html"
echo "  firmware   diagnostics in $root/firmware.log$([ -n "$verbose" ] && echo ' and here')"
echo "In another terminal:"
echo "  $frctl status    the state of the register"
echo "  $frctl --help    every subcommand (set-serial, fiscalize, open-shift, receipt ...)"
echo "  tail -f $root/printer/tape.txt    the paper as it is printed"
echo "Ctrl-C here is a power cut: what the register stored stays in $root/ ('make reset' starts over)."

exec "$sim" "${args[@]}"
