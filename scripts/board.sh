#!/usr/bin/env bash
# Runs the emulated board (make board) with its state in DIR, laid out for
# a host as fiscal-sim's DIR is: DIR/host is the host line (and
# 127.0.0.1:PORT with --host-tcp), DIR/printer/ the paper of the printer
# emulator on the board's printer UART, DIR/firmware.log the board's
# console. The board's disks are kept in DIR:
#   DIR/sd.img      the SD card (partition table, vfat partition 1); the card
#                   is in exactly while this file exists; an empty file is a
#                   new card, formatted at the next start (--capacity BYTES
#                   its size, default 64 MiB)
#   DIR/nv.img      /nv (ext4)
#   DIR/eeprom.bin  the EEPROM (4096 bytes); without it DIR is a new board:
#                   a blank EEPROM, an empty /nv and a new card are made
#   DIR/rtc         the RTC, seconds ahead of the host's clock
# One board per DIR. SIGTERM or Ctrl-C is a power cut: the emulator is
# stopped at once, and what the board's kernel had not yet written to its
# disks is lost.
# Usage: scripts/board.sh --root DIR [--capacity BYTES] [--host-tcp PORT]
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
board="$repo/build/board"
host_tool="$repo/build/bin/fiscal-board-host"
usage="usage: scripts/board.sh --root DIR [--capacity BYTES] [--host-tcp PORT]"

root= capacity=$((64 * 1024 * 1024)) tcp=
while [ $# -gt 0 ]; do
  case "$1" in
    --root) root=${2:?$usage}; shift 2 ;;
    --capacity) capacity=${2:?$usage}; shift 2 ;;
    --host-tcp) tcp=${2:?$usage}; shift 2 ;;
    *) echo "board: unknown argument $1" >&2; echo "$usage" >&2; exit 2 ;;
  esac
done
[ -n "$root" ] || { echo "$usage" >&2; exit 2; }
[[ "$capacity" =~ ^[0-9]+$ ]] && [ "$capacity" -ge $((8 * 1024 * 1024)) ] ||
  { echo "board: --capacity takes a size in bytes of at least 8 MiB" >&2; exit 2; }
for f in vmlinuz board.dtb initrd.img; do
  [ -f "$board/$f" ] || { echo "board: $board/$f is missing; build the board with 'make board'" >&2; exit 1; }
done
[ -x "$host_tool" ] || { echo "board: $host_tool is missing; build the board with 'make board'" >&2; exit 1; }
command -v qemu-system-arm >/dev/null || { echo "board: qemu-system-arm is missing; 'make board' installs it" >&2; exit 1; }

mkdir -p "$root"
root=$(cd "$root" && pwd)
# One runner per DIR: this lock is held by the runner and the emulator for
# their whole life (fiscal-board-host also takes the simulator's lock).
exec 9>>"$root/board.lock"
if ! flock -n 9; then
  echo "board: a board already runs on $root (pid $(cat "$root/board.pid" 2>/dev/null || echo '?')); not started" >&2
  exit 1
fi
echo $$ >"$root/board.pid"

fail() { echo "board: $1" >&2; exit 1; }

# A new board: blank EEPROM, empty /nv, a new card.
if [ ! -f "$root/eeprom.bin" ]; then
  rm -f "$root/nv.img" "$root/rtc"
  mke2fs -q -F -t ext4 -L nv "$root/nv.img" 64M >"$root/mkfs.log" 2>&1 || fail "cannot make $root/nv.img, see $root/mkfs.log"
  : >"$root/sd.img"
  head -c 4096 /dev/zero | tr '\0' '\377' >"$root/eeprom.bin.new"
  chmod 0600 "$root/eeprom.bin.new"
  mv "$root/eeprom.bin.new" "$root/eeprom.bin"
fi

# A new card: a partition table and one vfat partition from 1 MiB to the
# card's size. The emulator takes a power of two bytes, beyond which the
# image holds no partition.
if [ -f "$root/sd.img" ] && [ ! -s "$root/sd.img" ]; then
  size=$((16 * 1024 * 1024))
  while [ "$size" -lt "$capacity" ]; do size=$((size * 2)); done
  sectors=$(( capacity / 512 - 2048 ))
  {
    truncate -s "$size" "$root/sd.img" &&
      echo "start=2048, size=$sectors, type=c" | sfdisk -q "$root/sd.img" &&
      mkfs.vfat --offset 2048 "$root/sd.img" $((sectors / 2))
  } >"$root/mkfs.log" 2>&1 || { rm -f "$root/sd.img"; : >"$root/sd.img"; fail "cannot format the card $root/sd.img, see $root/mkfs.log"; }
fi

card=0 card_args=()
if [ -f "$root/sd.img" ]; then
  card=1
  card_args=(-drive "if=sd,file=$root/sd.img,format=raw,cache=unsafe")
fi

# The RTC keeps the time the register set: the host's clock plus DIR/rtc.
offset=$(cat "$root/rtc" 2>/dev/null || echo 0)
[[ "$offset" =~ ^-?[0-9]+$ ]] || offset=0
rtc_base=$(date -u -d "@$(( $(date +%s) + offset ))" +%Y-%m-%dT%H:%M:%S)

mkdir -p "$root/printer"
export QEMU_AUDIO_DRV=none
exec "$host_tool" --root "$root" ${tcp:+--host-tcp "$tcp"} -- \
  qemu-system-arm -M vexpress-a15 -m 256 -smp 1 -display none -monitor none -no-reboot \
  -kernel "$board/vmlinuz" -dtb "$board/board.dtb" -initrd "$board/initrd.img" \
  -append "console=ttyAMA0 quiet panic=1 board.card=$card" \
  -rtc "base=$rtc_base" \
  "${card_args[@]}" \
  -drive "if=none,id=nv,file=$root/nv.img,format=raw,cache=unsafe" -device virtio-blk-device,drive=nv \
  -drive "if=none,id=eeprom,file=$root/eeprom.bin,format=raw,cache=unsafe" \
  -device at24c-eeprom,address=0x50,drive=eeprom,rom-size=4096 \
  -chardev "file,id=console,path=$root/firmware.log,append=on" -serial chardev:console \
  -serial @HOST@ -serial @PRINTER@ -serial null \
  -chardev stdio,id=qmp,signal=off -mon chardev=qmp,mode=control
