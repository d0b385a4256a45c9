#!/usr/bin/env bash
# Commands that change nothing take nothing from what is heard: a song of evenly spaced
# clicks plays through PulseAudio, recorded from the null sink's monitor, while the remote
# asks for Play a hundred times. Every click is heard, and the position the remote reports
# moves with the wall clock.
set -euo pipefail

source "$(dirname "$0")/common.bash"
needs_remote
command -v python3 >/dev/null || fail "needs python3"
export XDG_CONFIG_HOME=$work/config
mkdir -p "$XDG_CONFIG_HOME"

source "$(dirname "$0")/clicks.bash"

echo "Play while playing, a hundred times"
read -r b0 p0 a0 < <(sample)
# In tens, and not past 25 s: a Play after the end would start the song again.
for _ in $(seq 1 10); do
  for _ in $(seq 1 10); do pc play; done
  [ "$(position_ms)" -lt 25000 ] || break
done
read -r b1 p1 a1 < <(sample)
[ "$(pc status)" = Playing ] || fail "status $(pc status) after the Play calls"
moved=$((p1 - p0))
echo "  position moved $moved ms in $((b1 - a0))..$((a1 - b0)) ms of wall clock"
with_clock "$b0" "$p0" "$a0" "$b1" "$p1" "$a1" 0 0 ||
  fail "the position moved $moved ms in $((b1 - a0))..$((a1 - b0)) ms"

echo "every click is heard"
all_clicks_heard

kill "$pid"
wait "$pid" 2>/dev/null || true
pid=""
echo PASS
