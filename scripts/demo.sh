#!/usr/bin/env bash
# make demo: a working day at a simulated register, driven with frctl.
# Starts fiscal-sim on a fresh temporary DIR, shows each printout as it
# comes off the emulated paper, keeps the day's paper in OUT (tape.txt,
# tape.html and its earlier pages) and removes the temporary DIR.
# Usage: scripts/demo.sh [--quiet] [--bin DIR] [--out OUT]   (DIR holds
# fiscal-sim and frctl, default build/bin; OUT default build/demo). The last
# line of output is the path of OUT/tape.html.
set -Eeuo pipefail
cd "$(dirname "$0")/.."

bin=build/bin
out=build/demo
quiet=0
while [ $# -gt 0 ]; do
  case "$1" in
    --quiet) quiet=1; shift ;;
    --bin) bin="${2:?--bin needs a directory}"; shift 2 ;;
    --out) out="${2:?--out needs a directory}"; shift 2 ;;
    *) echo "demo: unknown argument $1" >&2; exit 2 ;;
  esac
done
for p in fiscal-sim frctl; do
  [ -x "$bin/$p" ] || { echo "demo: $bin/$p is missing; build with 'make'" >&2; exit 1; }
done

dir=$(mktemp -d "${TMPDIR:-/tmp}/fiscal-demo-XXXXXX")
"$bin/fiscal-sim" --root "$dir" >"$dir/sim.log" 2>&1 &
sim_pid=$!
failed=0
stop_sim() {
  kill "$sim_pid" 2>/dev/null || true
  wait "$sim_pid" 2>/dev/null || true
  # A failed day keeps its DIR for a look; a good one leaves nothing behind.
  [ "$failed" = 1 ] || rm -rf "$dir"
}
trap stop_sim EXIT
trap 'failed=1; echo "demo: a step failed; the register ran in $dir (sim.log, firmware.log, printer/tape.txt)" >&2' ERR

say() { [ "$quiet" = 1 ] || [ -z "$*" ] || printf '\n== %s\n' "$*"; }

# Wait until the register answers on its host line (at most 15 s).
for _ in $(seq 150); do
  if [ -e "$dir/host" ] && "$bin/frctl" --port "$dir/host" --timeout 0.5 version >/dev/null 2>&1; then
    break
  fi
  if ! kill -0 "$sim_pid" 2>/dev/null; then
    echo "demo: fiscal-sim stopped; its output:" >&2
    cat "$dir/sim.log" >&2
    failed=1
    exit 1
  fi
  sleep 0.1
done

tape="$dir/printer/tape.txt"
shown=0
# Prints what came on the paper since the last call, once the printer has
# been quiet for a moment.
show_paper() {
  local size last=-1
  for _ in $(seq 40); do
    size=$(stat -c %s "$tape" 2>/dev/null || echo 0)
    [ "$size" = "$last" ] && break
    last=$size
    sleep 0.1
  done
  if [ "$size" -gt "$shown" ]; then
    [ "$quiet" = 1 ] || tail -c +"$((shown + 1))" "$tape"
    shown=$size
  fi
}

# frctl keeps its last document command for "frctl retry" beside the register.
frctl() { FRCTL_STATE_DIR="$dir/frctl-state" "$bin/frctl" --port "$dir/host" "$@"; }
# One step: what is done, the tool's answer, then the new paper.
step() {
  local what="$1"
  shift
  say "$what"
  if [ "$quiet" = 1 ]; then frctl "$@" >/dev/null; else frctl "$@"; fi
  show_paper
}

show_paper
say "The register: a new one answers 13, no factory number yet"
if [ "$quiet" = 1 ]; then frctl status >/dev/null 2>&1 || true; else frctl status || true; fi
step "Factory number" set-serial 0000012345
step "Fiscalization with two taxes" fiscalize --inn 7707083893 --reg-number 0000000001012345 \
  --user 'ООО "Ромашка"' --place 'Магазин "Ромашка"' --address 'г. Москва, ул. Ленина, д. 1' \
  --tax '1:included:20.00:НДС 20%' --tax '2:included:10.00:НДС 10%'
step "Cashier 1" cashier set 1 --name 'Иванова А.' --rights sale,reports --new-password 1111
step "Cashier 2 (also returns)" cashier set 2 --name 'Петров Б.' --rights sale,reports,returns --new-password 2222
step "Sections" section set 1 'Бакалея'
step "" section set 2 'Молочные продукты'
step "" section set 3 'Хозтовары'
step "A 10% discount" discount set 1 --percent 10.00 --name 'СКИДКА ПО КАРТЕ 10%'

ivanova=(--cashier 1 --password 1111)
petrov=(--cashier 2 --password 2222)
step "Shift opening" "${ivanova[@]}" open-shift
step "Cash into the drawer" "${ivanova[@]}" deposit 1000.00
step "A sale paid in cash, with change" "${ivanova[@]}" receipt sale \
  --item 'name=Хлеб белый,price=45.00,qty=2,tax=2,section=1' \
  --item 'name=Молоко 3.2%,price=89.90,qty=1,tax=2,section=2' \
  --item 'name=Сыр,price=650.00,qty=0.35,tax=2,section=2,unit=кг' \
  --cash 500.00
step "A sale by card" "${ivanova[@]}" receipt sale \
  --item 'name=Стиральный порошок,price=549.00,qty=1,tax=1,section=3,code=4601234567890' \
  --card 549.00
step "A sale with a discount, over several sections" "${ivanova[@]}" receipt sale \
  --item 'name=Кофе молотый,price=420.00,qty=1,tax=2,section=1,discount=1' \
  --item 'name=Губки,price=99.00,qty=3,tax=1,section=3' \
  --item 'name=Йогурт,price=55.50,qty=4,tax=2,section=2,discount-sum=20.00' \
  --cash 1000.00
step "A return of a sale" "${petrov[@]}" receipt sale-return \
  --item 'name=Молоко 3.2%,price=89.90,qty=1,tax=2,section=2'
step "Cash out of the drawer" "${ivanova[@]}" payout 300.00
step "X report" "${ivanova[@]}" x-report
step "Shift counters" counters shift
step "Control tape of the shift" tape
step "Copy of the first receipt" "${ivanova[@]}" copy 4
step "Shift closing (Z report)" "${ivanova[@]}" close-shift

kill "$sim_pid" 2>/dev/null || true
wait "$sim_pid" 2>/dev/null || true
rm -rf "$out"
mkdir -p "$out"
cp "$dir"/printer/tape*.html "$dir/printer/tape.txt" "$out/"
stop_sim
trap - EXIT
say "The day's paper, as a page (all of it in $out/tape.txt)"
echo "$(cd "$out" && pwd)/tape.html"
