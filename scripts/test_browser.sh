#!/usr/bin/env bash
# make test-browser: the paper page (tape.html) of a demo day in headless
# Chromium. Through the rendered DOM: the lines are those of tape.txt in the
# same order, bold lines render bold and double-size lines render larger.
# Then a screenshot, which must show text.
# Usage: scripts/test_browser.sh [TAPE.html]   (default: a fresh demo day's)
set -euo pipefail
cd "$(dirname "$0")/.."

fail() { echo "test-browser: $*" >&2; exit 1; }

html="${1:-}"
own_demo=""
if [ -z "$html" ]; then
  html=$(scripts/demo.sh --quiet | tail -n 1) || fail "the demo day failed"
  own_demo=$(dirname "$(dirname "$html")")
fi
[ -f "$html" ] || fail "no page at '$html'"
[ -f "$(dirname "$html")/tape.txt" ] || fail "no tape.txt beside $html"
browser=$(command -v chromium || command -v chromium-browser || true)
[ -n "$browser" ] || fail "chromium is missing; install it with scripts/bootstrap.sh --browser"
command -v python3 >/dev/null || fail "python3 is missing; install it with scripts/bootstrap.sh --browser"

work=$(mktemp -d "${TMPDIR:-/tmp}/tape-check-XXXXXX")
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
cp "$html" "$work/tape-as-printed.html"
# The demo's register is no longer needed; the page and the screenshot stay.
[ -n "$own_demo" ] && rm -rf "$own_demo"
echo "test-browser: passed (page $work/tape-as-printed.html, screenshot $work/tape.png)"
