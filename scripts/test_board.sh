#!/usr/bin/env bash
# The emulated board through its host line only: the first day of the
# README, the paper, the clock through the RTC across a power cut, a restart
# that finds its archive, a boot without the card and one with a new card,
# then power cuts at random moments while receipts are stored. After each
# boot: every document answered 0 is in the archive once, numbering goes
# on, and fiscal-check passes on the card and /nv read back from the board's
# disk images.
# Usage: scripts/test_board.sh   (BOARD_SEED=N, BOARD_ROUNDS=N to choose)
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
frctl="$repo/build/bin/frctl"
check="$repo/build/bin/fiscal-check"
tmp=$(mktemp -d "${TMPDIR:-/tmp}/test-board.XXXXXX")
dir="$tmp/board"
seed=${BOARD_SEED:-$(( $(date +%s) % 100000 ))}
rounds=${BOARD_ROUNDS:-10}
boot_timeout=${BOARD_BOOT_TIMEOUT:-180}
RANDOM=$seed
echo "test-board: seed $seed (BOARD_SEED=$seed repeats it), $rounds power-cut rounds, in $tmp"

board_pid= loop_pid= ok=0 step=setup
started=$(date +%s)
cleanup() {
  [ -n "$loop_pid" ] && kill "$loop_pid" 2>/dev/null && wait "$loop_pid" 2>/dev/null
  [ -n "$board_pid" ] && kill -TERM "$board_pid" 2>/dev/null && wait "$board_pid" 2>/dev/null
  if [ "$ok" = 1 ]; then
    rm -rf "$tmp"
  else
    echo "test-board: kept $tmp (board log $dir/firmware.log, runner $tmp/board.out)" >&2
  fi
}
trap cleanup EXIT
trap 'exit 1' INT TERM

fail() {
  echo "test-board: FAIL in step '$step': $*" >&2
  exit 1
}
say() { echo "test-board: $* ($(( $(date +%s) - started )) s)"; }

f() { "$frctl" --port "$dir/host" "$@"; }
fj() { "$frctl" --json --port "$dir/host" "$@"; }
# A JSON field of frctl's answer (numbers and strings).
field() { sed -n "s/.*\"$1\":\"\{0,1\}\([^\",}]*\).*/\1/p" <<<"$2" | head -n1; }

boot() {
  echo "--- boot" >>"$tmp/board.out"
  "$repo/scripts/board.sh" --root "$dir" "$@" >>"$tmp/board.out" 2>&1 &
  board_pid=$!
  local t0 now
  t0=$(date +%s)
  while :; do
    kill -0 "$board_pid" 2>/dev/null || { board_pid=; fail "the board stopped while booting, see $tmp/board.out and $dir/qemu.log"; }
    if [ -e "$dir/host" ] && status=$(fj --timeout 2 status 2>/dev/null) && [ "$(field ok "$status")" = true ]; then
      break
    fi
    now=$(date +%s)
    [ $((now - t0)) -lt "$boot_timeout" ] || fail "the board did not answer within $boot_timeout s, see $dir/firmware.log"
    sleep 0.5
  done
  boot_s=$(( $(date +%s) - t0 ))
}

power_cut() {
  kill -TERM "$board_pid"
  wait "$board_pid" || true
  board_pid=
}

# The files of /nv read back from its image into $1/nv/ (from a copy with
# its journal replayed, as the next mount would do).
read_nv() {
  local rb=$1 name
  mkdir -p "$rb/nv"
  cp "$dir/nv.img" "$rb/nv.img"
  e2fsck -fy "$rb/nv.img" >"$rb/e2fsck.log" 2>&1 || [ $? -le 1 ] || fail "e2fsck of /nv, see $rb/e2fsck.log"
  for name in $(debugfs -R "ls" "$rb/nv.img" 2>/dev/null | tr -s ' ' '\n' | grep -E '^[A-Z][A-Z0-9._]*$'); do
    debugfs -R "dump /$name $rb/nv/$name" "$rb/nv.img" >/dev/null 2>&1
  done
  rm -f "$rb/nv.img"
}

# The card's archive and /nv's files read back from the images.
read_back() {
  local rb="$tmp/readback"
  rm -rf "$rb"
  mkdir -p "$rb"
  read_nv "$rb"
  mcopy -n -i "$dir/sd.img@@1M" ::S0XU58GK "$rb/S0XU58GK" 2>"$rb/mcopy.log" || fail "no archive on the card, see $rb/mcopy.log"
}

# fiscal-check on the read-back card and /nv; its journal in $tmp/journal.
check_images() {
  read_back
  local rb="$tmp/readback" args=()
  [ -s "$rb/nv/STORAGE.INT" ] && args=(--storage "$rb/nv/STORAGE.INT")
  "$check" --journal "$tmp/journal" "${args[@]}" --eeprom "$dir/eeprom.bin" "$rb/S0XU58GK" >"$tmp/check.out" 2>&1 ||
    fail "fiscal-check: $(grep -v '^note' "$tmp/check.out" | head -n3 | tr '\n' ' ')"
}

# Every answered document (number and fiscal sign) is in the journal once.
check_answered() {
  local n fs count
  while read -r n fs; do
    count=$(grep -c "\"fiscal_sign\":$fs,.*\"number\":$n," "$tmp/journal" || true)
    [ "$count" = 1 ] || fail "document $n (fiscal sign $fs) was answered 0 but is in the archive $count times"
  done <"$1"
}

last_document() { field last-document "$(fj status)"; }

run() { "$@" >>"$tmp/frctl.out" 2>&1 || fail "'${*:2}' failed: $(tail -n2 "$tmp/frctl.out" | tr '\n' ' ')"; }

# --- the first day of the README
step="first boot"
boot
say "first boot answered in $boot_s s"
step="first day"
run f set-serial 0000012345
run f fiscalize --inn 7707083893 --reg-number 0000000001012345 \
  --user 'ООО "Ромашка"' --place 'Магазин' --address 'г. Москва, ул. Ленина, д. 1' \
  --tax '1:included:20.00:НДС 20%' --tax '2:none:0:БЕЗ НДС'
run f open-shift
run f receipt sale --item 'name=Хлеб,price=45.00,qty=2,tax=1' --cash 100.00
run f receipt sale --item 'name=Молоко,price=89.90,qty=1,tax=1' --item 'name=Газета,price=30.00,qty=1,tax=1' --card 119.90
run f x-report
run f close-shift
[ "$(last_document)" = 5 ] || fail "after the first day the last document is $(last_document), not 5"

step="paper"
tape="$dir/printer/tape.txt"
for want in 'Хлеб' 'Молоко' 'Газета' 'НАЛИЧНЫМИ' 'С Д А Ч А' 'ФД 5'; do
  grep -q -- "$want" "$tape" || fail "'$want' is not on the paper $tape"
done
[ "$(grep -c 'ФИСКАЛЬНЫЙ КАССОВЫЙ ЧЕК' "$tape")" = 2 ] || fail "not two receipts on the paper"
[ "$(grep -c '✂ cut' "$tape")" -ge 6 ] || fail "fewer than six cuts on the paper"

# --- the clock, kept by the RTC across a power cut
step="clock"
set_to=$(date -d '@'$(( $(date +%s) + 400 * 86400 )) '+%Y-%m-%d %H:%M:%S')
run f clock set "$set_to"
power_cut
boot
now=$(field time "$(fj clock)")
[ -n "$now" ] || now=$(f clock | tail -n1)
diff=$(( $(date -d "$now" +%s) - $(date -d "$set_to" +%s) ))
[ "$diff" -ge 0 ] && [ "$diff" -lt 600 ] || fail "the clock was set to $set_to, after the power cut it reads '$now'"
say "clock kept across a power cut (reads $now)"

# --- a restart finds its archive and storage
step="restart"
power_cut
check_images
boot
[ "$(last_document)" = 5 ] || fail "after a restart the last document is $(last_document), not 5"
run f open-shift
# The paper state reaches the core through the printer's UART.
echo out >"$dir/printer/paper"
if out=$(fj receipt sale --item 'name=Хлеб,price=45.00,qty=1,tax=1' --cash 45.00 2>&1); then
  fail "a receipt was made with the paper out: $out"
fi
echo ok >"$dir/printer/paper"
out=$(fj receipt sale --item 'name=Хлеб,price=45.00,qty=1,tax=1' --cash 45.00) || fail "receipt after the restart: $out"
[ "$(field document "$out")" = 7 ] || fail "the receipt after the restart is document $(field document "$out"), not 7"
run f close-shift
say "restart: numbering goes on (documents 6 to 8)"

# --- no card: reported, nothing written
step="no card"
power_cut
check_images
rm -rf "$tmp/before"
read_nv "$tmp/before"
cp "$dir/eeprom.bin" "$tmp/eeprom.before"
mv "$dir/sd.img" "$tmp/sd.kept"
boot
status=$(fj status)
grep -q '"medium"' <<<"$status" && fail "the register reports a card with none in: $status"
if out=$(fj open-shift 2>&1); then fail "a shift opened without the card: $out"; fi
power_cut
cmp -s "$dir/eeprom.bin" "$tmp/eeprom.before" || fail "the EEPROM changed while the card was out"
rm -rf "$tmp/after"
read_nv "$tmp/after"
# The internal storage and its lock file are as they were.
for name in STORAGE.INT STORAGE.INT.LOCK; do
  if [ -e "$tmp/before/nv/$name" ] || [ -e "$tmp/after/nv/$name" ]; then
    cmp -s "$tmp/before/nv/$name" "$tmp/after/nv/$name" || fail "/nv/$name changed while the card was out"
  fi
done
say "no card: reported, refused, nothing written"

# --- a replacement card: fiscalized anew, numbering goes on
step="replacement card"
: >"$dir/sd.img"
boot
status=$(fj status)
grep -q '"medium"' <<<"$status" || fail "the new card is not reported: $status"
grep -q '"fiscalized"' <<<"$status" && fail "the new card counts as fiscalized: $status"
out=$(fj fiscalize --inn 7707083893 --reg-number 0000000001012345 \
  --user 'ООО "Ромашка"' --place 'Магазин' --address 'г. Москва, ул. Ленина, д. 1' \
  --tax '1:included:20.00:НДС 20%' --tax '2:none:0:БЕЗ НДС') || fail "fiscalization on the new card: $out"
[ "$(field document "$out")" = 9 ] || fail "the fiscalization on the new card is document $(field document "$out"), not 9"
run f open-shift
power_cut
check_images
boot
say "replacement card: fiscalized as document 9"

# --- power cuts at random moments while receipts are stored
step="power cuts"
: >"$tmp/answered"
for round in $(seq 1 "$rounds"); do
  last=$(last_document)
  # The shift stays open across the cuts; a cut may leave none open only
  # before this loop, so open one when needed.
  grep -q '"shift-open"' <<<"$(fj status)" || run f open-shift
  last=$(last_document)
  : >"$tmp/round"
  (
    while :; do
      "$frctl" --json --port "$dir/host" receipt sale --item 'name=Хлеб,price=45.00,qty=1,tax=1' \
        --item 'name=Газета,price=30.00,qty=2,tax=1' --cash 105.00 >>"$tmp/round" 2>/dev/null || break
      echo >>"$tmp/round"
    done
  ) &
  loop_pid=$!
  delay=$(( 5 + RANDOM % 40 ))
  sleep "$((delay / 10)).$((delay % 10))"
  power_cut
  wait "$loop_pid" 2>/dev/null || true
  loop_pid=
  grep -q '"ok":false,"result"' "$tmp/round" && fail "a receipt was refused: $(grep '"ok":false' "$tmp/round" | head -n1)"
  grep '"ok":true' "$tmp/round" | while read -r line; do
    echo "$(field document "$line") $(field fiscal-sign "$line")"
  done >"$tmp/round.docs"
  # Numbering goes on from the last document before the round, one by one.
  expect=$((last + 1))
  while read -r n _; do
    [ "$n" = "$expect" ] || fail "round $round: document $n answered where $expect was due"
    expect=$((n + 1))
  done <"$tmp/round.docs"
  cat "$tmp/round.docs" >>"$tmp/answered"
  boot
  now_last=$(last_document)
  [ "$now_last" -ge $((expect - 1)) ] && [ "$now_last" -le "$expect" ] ||
    fail "round $round: after the boot the last document is $now_last; $((expect - 1)) was the last answered"
  power_cut
  check_images
  check_answered "$tmp/answered"
  say "round $round: cut after $((delay / 10)).$((delay % 10)) s, $(wc -l <"$tmp/round.docs") receipts answered, last document $now_last; fiscal-check holds"
  boot
done
power_cut

ok=1
say "all holds ($rounds power cuts, $(wc -l <"$tmp/answered") receipts answered during them)"
