#!/usr/bin/env bash
# The sound server dies mid-song and a new one starts: the player notices, keeps its place,
# and plays on from where the sound stopped. The new server's sink must hear music within
# 5 s of its start (a first reconnection that does not play is noticed and made again within
# that time), and the position must neither go back nor jump ahead by the outage.
set -euo pipefail

source "$(dirname "$0")/probe.bash"
extra_cleanup=keep_sound_server

"$probe" --driver pulseaudio ${soundfont:+--soundfont "$soundfont"} --settle-ms 1500 --seconds 13 "$song" \
  >"$work/probe.txt" 2>"$work/probe.err" &
probe_pid=$!; bg_started "$probe_pid"

sleep 4.5
echo "killing the sound server"
services_kill_pulse
sleep 3
echo "starting a new sound server"
services_restart_pulse
timeout 5 parec -d "$sink.monitor" --raw --format=s16le --rate=44100 --channels=2 >"$work/heard.raw" || true

bg_wait "$probe_pid"
cat "$work/probe.txt"
sed 's/^/probe: /' "$work/probe.err"

# Music in the first 5 s of the new server.
peak=$(sox -t raw -r 44100 -e signed -b 16 -c 2 "$work/heard.raw" -n stat 2>&1 | awk '/Maximum amplitude/{print $3}')
echo "peak in the new server's first 5 s: ${peak:-none}"
awk -v p="${peak:-0}" 'BEGIN{exit !(p > 0.01)}' || { echo "FAIL: no music at the new server within 5 s" >&2; exit 1; }

# The position every 250 ms of wall time: never back, no jump past the outage, a stretch
# where it stood still (the outage), and moving again after it.
check_outage_trace "$work/probe.txt" 6
