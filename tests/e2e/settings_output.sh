#!/usr/bin/env bash
# The output chosen in Settings while a song plays, with real keys under a window manager:
# the song moves from the built-in synthesiser to a JACK port (a recorder client) and goes on
# from the same place there: chased, not restarted. The choice is stored.
set -euo pipefail

source "$(dirname "$0")/common.bash"
[ -n "${DBUS_SESSION_BUS_ADDRESS:-}" ] || fail "no session bus (start the services)"
[ "$(jack_wait -c 2>/dev/null)" = running ] || fail "no JACK server (scripts/services.sh starts one)"
recorder=$(dirname "$bin")/midi_recorder
[ -x "$recorder" ] || fail "needs $recorder (build the midi_recorder target)"

export XDG_CONFIG_HOME=$work/config
mkdir -p "$XDG_CONFIG_HOME/Velmora"
"$recorder" --record "$work/heard.rec" 2>"$work/recorder.err" &
rec=$!; bg_started "$rec"
for _ in $(seq 1 100); do jack_lsp 2>/dev/null | grep -qx tonvik-recorder:in && break; sleep 0.1; done

start_playing
sleep 2

# The Settings button: 37 x 27 at (268, 116) on the panel.
read -r x y <<<"$(xwininfo -id "$window" | awk '/Absolute upper-left X:/ {x=$4} /Absolute upper-left Y:/ {y=$4} END {print x, y}')"
xdotool mousemove $((x + 286)) $((y + 129)) click 1
settings=$(wait_window Settings)
sleep 0.3
before=$(position_ms)
# OK has the focus; the output list is the fifth stop: the built-in synthesiser, our own
# port, then the recorder's port. Return presses OK.
xdotool key Tab Tab Tab Tab Down Down Return
sleep 2.5
after=$(position_ms)
status=$(pc status)
kill "$pid"
wait "$pid" 2>/dev/null || true
pid=""
sleep 0.3
bg_stop "$rec"

notes=$(awk '$3 ~ /^9/ && $5 != "00"' "$work/heard.rec" | wc -l)
echo "position: $before ms when OK was pressed, $after ms 2.5 s later ($status); notes at the port: $notes"
[ "$notes" -gt 3 ] || fail "the port heard no music"
[ "$after" -gt "$before" ] && [ $((after - before)) -lt 4000 ] || fail "the song did not go on from its place"
[ "$status" = Playing ] || fail "the song is $status after the switch"
# Went on, not restarted: no reset of a start, and the program came before the first note.
grep -q ' f0 7e 7f 09 01 f7$' "$work/heard.rec" && fail "the song was started again on the port"
awk '$3 ~ /^c/ { program = 1 } $3 ~ /^9/ && $5 != "00" { exit !program }' "$work/heard.rec" \
  || fail "no program change before the first note: not chased"
grep -q 'MidiOut=.*tonvik-recorder:in' "$XDG_CONFIG_HOME/Velmora/Tonvik.conf" || fail "the choice was not stored"
echo PASS
