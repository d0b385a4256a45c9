#!/usr/bin/env bash
# The borderless window under a window manager: pressing on the panel and dragging moves it,
# through the window manager's own move.
set -euo pipefail

source "$(dirname "$0")/common.bash"

"$bin" --audio-driver null "$song" >"$work/out" 2>&1 &
pid=$!
window=$(find_tonvik_window)
sleep 0.5

position() { xdotool getwindowgeometry "$window" | awk '/Position:/ {split($2, p, ","); print p[1], p[2]}'; }
read -r x0 y0 <<<"$(position)"

# Press on the title cells (left of the track's name), drag by (120, 80) in steps, release.
xdotool mousemove --sync $((x0 + 40)) $((y0 + 20))
xdotool mousedown 1
for step in 1 2 3 4 5 6; do
  xdotool mousemove --sync $((x0 + 40 + step * 20)) $((y0 + 20 + step * 13))
  sleep 0.05
done
xdotool mousemove --sync $((x0 + 160)) $((y0 + 100))
sleep 0.1
xdotool mouseup 1
sleep 0.3
read -r x1 y1 <<<"$(position)"
echo "moved from $x0,$y0 to $x1,$y1"
dx=$((x1 - x0)); dy=$((y1 - y0))
[ "${dx#-}" -ge 100 ] && [ "${dx#-}" -le 140 ] && [ "${dy#-}" -ge 60 ] && [ "${dy#-}" -le 100 ] ||
  fail "dragging the panel by 120,80 moved the window by $dx,$dy"

kill "$pid"
wait "$pid" 2>/dev/null || true
pid=""
echo PASS
