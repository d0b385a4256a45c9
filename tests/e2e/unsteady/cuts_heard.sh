#!/usr/bin/env bash
# Commands that move by nothing, or stop and go on, take nothing from what is heard: a song
# of evenly spaced clicks plays through PulseAudio, recorded from the null sink's monitor,
# while the remote seeks by nothing (Seek 0) ten times, then pauses and resumes ten times.
# Every click is heard once; a seek by nothing cuts nothing off, a pause stops the song where
# it is heard and the resume goes on from there, nothing is skipped; and the position the
# remote reports, seeking, paused and playing, is the song time heard.
set -euo pipefail

source "$(dirname "$0")/../common.bash"
needs_remote
command -v python3 >/dev/null || fail "needs python3"
export XDG_CONFIG_HOME=$work/config
mkdir -p "$XDG_CONFIG_HOME"

source "$(dirname "$0")/../clicks.bash"

# Each while the song has time left for it (the seeks in its first 12 s, the pauses in the
# rest): a loaded machine answers slowly, and a command after the end would start the song
# again.
echo "Seek by nothing, ten times"
keep_sample "before the seeks"
seeks=0
while [ "$seeks" -lt 10 ] && [ "$(position_ms)" -lt 12000 ]; do
  after_a_click
  mpris_seek 0
  keep_sample "after a seek by nothing"
  seeks=$((seeks + 1))
done
[ "$(pc status)" = Playing ] || fail "status $(pc status) after the seeks"

echo "Pause and resume, ten times"
pauses=0
while [ "$pauses" -lt 10 ] && [ "$(position_ms)" -lt 27000 ]; do
  after_a_click
  pc pause
  wait_for "status" Paused pc status
  pauses=$((pauses + 1))
  keep_sample "paused"
  sleep 0.2
  pc play
  wait_for "status" Playing pc status
  keep_sample "resumed"
done
echo "  $seeks seeks by nothing, $pauses pauses"
[ "$seeks" -ge 3 ] && [ "$pauses" -ge 3 ] || fail "only $seeks seeks and $pauses pauses in the song's time"

echo "every click is heard once, and the position is what is heard"
# Each pause breaks a click off; a seek by nothing breaks off none.
all_clicks_heard "$pauses"

kill "$pid"
wait "$pid" 2>/dev/null || true
pid=""
echo PASS
