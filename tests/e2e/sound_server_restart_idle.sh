#!/usr/bin/env bash
# The sound server dies while the song is paused and the player has gone idle (its
# watchdog asleep until the next command), and a new one starts. Resume wakes the watchdog,
# which notices the dead output, reopens it, and the song plays on at the new server's sink.
set -euo pipefail

source "$(dirname "$0")/probe.bash"
extra_cleanup=keep_sound_server

# Paused 0.2 s into the song, idle 3 s later (the sequencer's idle time), when the stream
# is corked; resumed (SIGUSR1) once the new server is up, and stopped (SIGUSR2) once its sink
# has carried music, or at 60 s.
"$probe" --driver pulseaudio ${soundfont:+--soundfont "$soundfont"} --settle-ms 300 --pause-ms 200 \
  --signals --seconds 60 "$song" >"$work/probe.txt" 2>"$work/probe.err" &
probe_pid=$!; bg_started "$probe_pid"

for _ in $(seq 1 300); do
  pactl list sink-inputs 2>/dev/null | grep -q 'Corked: yes' && break
  sleep 0.1
done
pactl list sink-inputs | grep -q 'Corked: yes' || { echo "FAIL: the idle player's stream was not corked" >&2; exit 1; }
echo "killing the sound server while the player is idle"
services_kill_pulse
services_restart_pulse
parec -d "$sink.monitor" --raw --format=s16le --rate=44100 --channels=2 >"$work/heard.raw" &
rec=$!; bg_started "$rec"
kill -USR1 "$probe_pid"

# The loudest sample heard so far at the new server's sink.
peak_heard() {
  sox -t raw -r 44100 -e signed -b 16 -c 2 "$work/heard.raw" -n stat 2>&1 | awk '/Maximum amplitude/{print $3}'
}
peak=0
for _ in $(seq 1 100); do
  kill -0 "$probe_pid" 2>/dev/null || break
  peak=$(peak_heard); peak=${peak:-0}
  awk -v p="$peak" 'BEGIN{exit !(p > 0.01)}' && break
  sleep 0.5
done
kill -USR2 "$probe_pid" 2>/dev/null || true
bg_stop "$rec"
bg_wait "$probe_pid"
cat "$work/probe.txt"
sed 's/^/probe: /' "$work/probe.err"

grep -q '^output event 1: pulseaudio' "$work/probe.err" || { echo "FAIL: the lost output was not noticed" >&2; exit 1; }
echo "peak at the new server after the resume: ${peak:-none}"
awk -v p="${peak:-0}" 'BEGIN{exit !(p > 0.01)}' || { echo "FAIL: no music at the new server after the resume" >&2; exit 1; }
echo PASS
