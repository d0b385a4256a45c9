#!/usr/bin/env bash
# The sound server dies mid-song while no driver was named: the player falls back to JACK
# audio, connected to the system's playback ports so that it is heard, and takes PulseAudio
# back within a few seconds of a new server's start: its stream is there again (with music on
# it) and the JACK client is gone.
set -euo pipefail

source "$(dirname "$0")/probe.bash"
extra_cleanup=keep_sound_server

# Waits up to TENTHS tenths of a second for a command to succeed, else fails saying WHAT.
wait_for() {
  local tenths=$1 what=$2 i
  shift 2
  for i in $(seq 1 "$tenths"); do
    "$@" && return 0
    sleep 0.1
  done
  echo "FAIL: $what" >&2
  sed 's/^/probe: /' "$work/probe.err" >&2
  jack_lsp -c >&2 || true
  exit 1
}
plays_to_pulse() { pactl list short sink-inputs 2>/dev/null | grep -q .; }
# Our JACK audio ports, each connected to a system playback port.
jack_heard() {
  jack_lsp -c 2>/dev/null | awk '/^Tonvik:/ { ours = 1; ports++; next } /^[^ \t]/ { ours = 0 }
    ours && /system:playback_/ { connected++ } END { exit !(ports >= 2 && connected >= ports) }'
}
no_jack_client() { ! jack_lsp 2>/dev/null | grep -q '^Tonvik:'; }

"$probe" ${soundfont:+--soundfont "$soundfont"} --settle-ms 500 --seconds 25 "$song" \
  >"$work/probe.txt" 2>"$work/probe.err" &
bg_started $!

wait_for 100 "the song never played to PulseAudio" plays_to_pulse
sleep 1
echo "killing the sound server"
services_kill_pulse
wait_for 150 "no JACK fallback connected to the system's playback ports" jack_heard
jack_lsp -c | sed 's/^/jack: /'

echo "starting a new sound server"
services_restart_pulse
wait_for 50 "PulseAudio was not taken back within 5 s of its start" plays_to_pulse
wait_for 20 "the JACK client stayed after PulseAudio was back" no_jack_client
timeout 2 parec -d "$sink.monitor" --raw --format=s16le --rate=44100 --channels=2 >"$work/heard.raw" || true
peak=$(sox -t raw -r 44100 -e signed -b 16 -c 2 "$work/heard.raw" -n stat 2>&1 | awk '/Maximum amplitude/{print $3}')
echo "peak on PulseAudio after the switch back: ${peak:-none}"
awk -v p="${peak:-0}" 'BEGIN{exit !(p > 0.01)}' || { echo "FAIL: no music on PulseAudio after the switch back" >&2; exit 1; }
sed 's/^/probe: /' "$work/probe.err"
echo "PASS"
