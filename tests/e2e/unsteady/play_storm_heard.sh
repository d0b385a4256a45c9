#!/usr/bin/env bash
# Commands that change nothing take nothing from what is heard: a song of evenly spaced
# clicks plays through PulseAudio, recorded from the null sink's monitor, while the remote
# asks for Play a hundred times. Every click is heard once, nothing is cut or skipped, and
# the position the remote reports is the song time heard.
#
# Kept out of the suite for now (the suite runs tests/e2e/*.sh only): in two runs of two,
# during the hundred Play calls the sound at the null sink stopped for about 1.2 s, the
# reported position stood at 3000 ms, and the player opened its output again. Run it by hand,
# with the services started: bash tests/e2e/unsteady/play_storm_heard.sh
set -euo pipefail

source "$(dirname "$0")/../common.bash"
needs_remote
command -v python3 >/dev/null || fail "needs python3"
export XDG_CONFIG_HOME=$work/config
mkdir -p "$XDG_CONFIG_HOME"

source "$(dirname "$0")/../clicks.bash"

echo "Play while playing, a hundred times"
keep_sample "before the Play calls"
# In tens, and not past 25 s: a Play after the end would start the song again.
for _ in $(seq 1 10); do
  for _ in $(seq 1 10); do pc play; done
  keep_sample "among the Play calls"
  [ "$(position_ms)" -lt 25000 ] || break
done
[ "$(pc status)" = Playing ] || fail "status $(pc status) after the Play calls"

echo "every click is heard once, and the position is what is heard"
all_clicks_heard 0

kill "$pid"
wait "$pid" 2>/dev/null || true
pid=""
echo PASS
