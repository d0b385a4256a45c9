#!/usr/bin/env bash
# The window comes back where it was left: moved, ended with Esc and started again, it opens
# at the same place, and the settings file keeps its other lines. A second player started
# with --new-instance beside it steps down and right, so that both can be seen.
set -euo pipefail

source "$(dirname "$0")/common.bash"

export XDG_CONFIG_HOME=$work/config
mkdir -p "$XDG_CONFIG_HOME/Velmora"
conf=$XDG_CONFIG_HOME/Velmora/Tonvik.conf
printf 'Mixer=/usr/bin/pavucontrol --tab=3\n; kept as it is\n' >"$conf"

position() { xdotool getwindowgeometry "$1" | awk '/Position:/ {split($2, p, ","); print p[1] "," p[2]}'; }

start() {
  "$bin" --audio-driver null "$@" "$song" >"$work/out" 2>&1 &
  pid=$!
  window=$(find_tonvik_window)
  sleep 0.5
}

start
[ "$(position "$window")" = 204,189 ] || fail "the first start is at $(position "$window"), not 204,189"
xdotool windowmove --sync "$window" 431 287
sleep 0.3
[ "$(position "$window")" = 431,287 ] || fail "the window did not move: $(position "$window")"
xdotool windowactivate --sync "$window" 2>/dev/null || xdotool windowfocus "$window"
xdotool key Escape
expect_exit 0 Esc
# In Qt's notation, as every value Tonvik writes: Left="@String(431\0)".
grep -q '^Left=.*[^0-9]431[^0-9]' "$conf" && grep -q '^Top=.*[^0-9]287[^0-9]' "$conf" || fail "the place is not stored: $(cat "$conf")"
grep -qx 'Mixer=/usr/bin/pavucontrol --tab=3' "$conf" && grep -qx '; kept as it is' "$conf" \
  || fail "the other lines changed: $(cat "$conf")"

start
[ "$(position "$window")" = 431,287 ] || fail "started again at $(position "$window"), not where it was left"
first=$pid

# A second player of its own while the first runs.
"$bin" --audio-driver null --new-instance "$song" >"$work/out2" 2>&1 &
second=$!
extra_cleanup="kill $second"
for _ in $(seq 1 100); do
  [ "$(xdotool search --onlyvisible --name '^Tonvik$' 2>/dev/null | wc -l)" -ge 2 ] && break
  sleep 0.05
done
sleep 0.5
other=$(xdotool search --onlyvisible --name '^Tonvik$' | grep -vx "$window" | head -1)
[ -n "$other" ] || fail "the second player's window did not come up"
[ "$(position "$other")" = 463,319 ] || fail "the second player is at $(position "$other"), not beside the first at 463,319"
kill "$second"
wait "$second" 2>/dev/null || true
extra_cleanup=""

# A place no screen holds any more: back at the usual place.
kill "$first"
wait "$first" 2>/dev/null || true
pid=""
sed -i 's/^Left=.*/Left=9000/' "$conf"
start
[ "$(position "$window")" = 204,189 ] || fail "a place off every screen gave $(position "$window"), not 204,189"
echo PASS
