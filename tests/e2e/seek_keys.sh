#!/usr/bin/env bash
# Left and Right as real keys under a window manager: 5 s back and forward in the song,
# read back through the remote (playerctl). A paused song stays paused at its new place.
set -euo pipefail

source "$(dirname "$0")/common.bash"
[ -n "${DBUS_SESSION_BUS_ADDRESS:-}" ] || fail "no session bus (start the services)"
command -v playerctl >/dev/null || fail "needs playerctl"

start_playing

pc pause
for _ in $(seq 1 100); do [ "$(pc status)" = Paused ] && break; sleep 0.05; done
before=$(position_ms)
xdotool key Right Right Right
sleep 0.5
after=$(position_ms)
step=$((after - before))
echo "three times Right while paused: $before -> $after ms"
[ "$step" -ge 14900 ] && [ "$step" -le 15100 ] || fail "Right x3 moved the song by $step ms, not 15000"
[ "$(pc status)" = Paused ] || fail "the song did not stay paused"

xdotool key Left
sleep 0.5
back=$(position_ms)
echo "Left while paused: $after -> $back ms"
[ $((after - back)) -ge 4900 ] && [ $((after - back)) -le 5100 ] || fail "Left moved the song by $((back - after)) ms"

pc play
sleep 0.3
xdotool key Right
sleep 0.3
playing=$(position_ms)
echo "Right while playing: $back -> $playing ms"
[ $((playing - back)) -ge 5000 ] && [ $((playing - back)) -le 6500 ] || fail "Right while playing: $((playing - back)) ms"
[ "$(pc status)" = Playing ] || fail "the song stopped playing"

kill "$pid"
wait "$pid" 2>/dev/null || true
pid=""
echo PASS
