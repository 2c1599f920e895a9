#!/usr/bin/env bash
# make test-browser, in headless Chromium:
# 1. the paper page (tape.html) of a demo day: through the rendered DOM, its
#    lines are the latest of tape.txt in the same order, bold lines render
#    bold and double-size lines larger; a screenshot must show text;
# 2. the control panel of a running fiscal-sim, driven by clicks: with
#    "paper out" a receipt sent through the host line is refused and the
#    page shows the refusal; after "paper ok" the receipt is on its paper;
# 3. the checkout page of examples/ selling through fiscal-gateway from an
#    allowed origin, and refused from another.
# Temporary folders are removed when all passed and kept (and named) when not.
# Usage: scripts/test_browser.sh [TAPE.html]   (default: a fresh demo day's)
set -euo pipefail
cd "$(dirname "$0")/.."

work=$(mktemp -d "${TMPDIR:-/tmp}/browser-check-XXXXXX")
sim_pid=""
stop_sim() {
  if [ -n "$sim_pid" ]; then
    kill "$sim_pid" 2>/dev/null || true
    wait "$sim_pid" 2>/dev/null || true
    sim_pid=""
  fi
}
trap stop_sim EXIT
fail() { stop_sim; echo "test-browser: $*" >&2; echo "test-browser: what it left is in $work" >&2; exit 1; }

bin=build/bin
browser=$(command -v chromium || command -v chromium-browser || true)
[ -n "$browser" ] || fail "chromium is missing; install it with scripts/bootstrap.sh --browser"
command -v python3 >/dev/null || fail "python3 is missing; install it with scripts/bootstrap.sh --browser"

# --- 1. the paper page of a demo day
html="${1:-}"
if [ -z "$html" ]; then
  html=$(scripts/demo.sh --quiet --out "$work/demo" | tail -n 1) || fail "the demo day failed"
fi
[ -f "$html" ] || fail "no page at '$html'"
[ -f "$(dirname "$html")/tape.txt" ] || fail "no tape.txt beside $html"

cp "$(dirname "$html")/tape.txt" "$work/tape.txt"
# The page as it is, without the live page's refresh and scrolling.
sed -e '/http-equiv="refresh"/d' -e '/^<script>/d' "$html" >"$work/tape.html"
{
  cat "$work/tape.html"
  echo "<script>"
  cat scripts/tape_check.js
  echo "</script>"
} >"$work/check.html"

flags=(--headless --disable-gpu --no-first-run --disable-dev-shm-usage --hide-scrollbars
       --disable-quic --disable-background-networking --disable-component-update --disable-sync
       --user-data-dir="$work/profile" --allow-file-access-from-files)
# The sandbox cannot start as root.
[ "$(id -u)" -eq 0 ] && flags+=(--no-sandbox)

timeout 120 "$browser" "${flags[@]}" --virtual-time-budget=5000 --dump-dom "file://$work/check.html" \
  >"$work/dom.html" 2>"$work/chromium.log" || fail "chromium failed, see $work/chromium.log"
grep '^TAPE-CHECK' "$work/dom.html" || fail "the checks did not run, see $work/dom.html"
grep -q '^TAPE-CHECK-RESULT PASS' "$work/dom.html" || fail "the page does not show the tape as printed"

timeout 120 "$browser" "${flags[@]}" --window-size=600,1400 --screenshot="$work/tape.png" \
  "file://$work/tape.html" >>"$work/chromium.log" 2>&1 || fail "no screenshot, see $work/chromium.log"
[ -s "$work/tape.png" ] || fail "no screenshot, see $work/chromium.log"
python3 scripts/png_not_blank.py "$work/tape.png" || fail "the screenshot $work/tape.png is blank"
echo "test-browser: the paper page shows the tape as printed"

# --- 2. the control panel, clicked
for p in fiscal-sim frctl; do
  [ -x "$bin/$p" ] || fail "$bin/$p is missing; build with 'make'"
done
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
dir="$work/register"
"$bin/fiscal-sim" --root "$dir" --web "$port" >"$work/sim.out" 2>"$work/sim.err" &
sim_pid=$!
frctl() { "$bin/frctl" --port "$dir/host" "$@"; }
for _ in $(seq 150); do
  [ -e "$dir/host" ] && frctl --timeout 0.5 version >/dev/null 2>&1 && break
  kill -0 "$sim_pid" 2>/dev/null || fail "fiscal-sim stopped: $(cat "$work/sim.err")"
  sleep 0.1
done
{
  frctl set-serial 0000054321
  frctl fiscalize --inn 7707083893 --reg-number 0000000001054321 --user 'ООО "Проверка"' \
    --place 'Касса 1' --address 'г. Москва' --tax '1:included:20.00:НДС 20%'
  frctl cashier set 1 --name 'Кассир' --rights sale,reports --new-password 1111
  frctl --cashier 1 --password 1111 open-shift
} >"$work/setup.log" 2>&1 || fail "the register could not be set up, see $work/setup.log"

python3 scripts/panel_check.py "$browser" "http://127.0.0.1:$port/" "$bin/frctl" "$dir/host" "$work" ||
  fail "the control panel check failed (fiscal-sim's messages: $work/sim.err)"
python3 scripts/png_not_blank.py "$work/panel.png" || fail "the screenshot $work/panel.png is blank"
stop_sim
grep -q "printer paper: out" "$work/sim.err" || fail "fiscal-sim did not say that the paper went out"

# --- 3. the checkout page of examples/ through fiscal-gateway, from an
#        allowed origin (a receipt sold, its number shown) and another one
#        (refused, nothing stored)
[ -x "$bin/fiscal-gateway" ] || fail "$bin/fiscal-gateway is missing; build with 'make'"
mkdir -p "$work/checkout"
python3 scripts/checkout_check.py "$browser" "$bin/fiscal-sim" "$bin/frctl" "$bin/fiscal-gateway" "$work/checkout" ||
  fail "the checkout page check failed"
python3 scripts/png_not_blank.py "$work/checkout/checkout.png" || fail "the screenshot $work/checkout/checkout.png is blank"
trap - EXIT
rm -rf "$work"
echo "test-browser: passed (paper page, control panel, checkout page through fiscal-gateway)"
