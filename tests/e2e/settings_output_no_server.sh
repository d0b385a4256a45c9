#!/usr/bin/env bash
# Our own MIDI port ("JACK port, unconnected") chosen in Settings while no JACK or PipeWire
# server runs: an error box says so at once, the song plays on through the output it had
# (the built-in synthesiser), and the choice is not stored: the stored output stays.
set -euo pipefail

source "$(dirname "$0")/common.bash"
needs_remote
# The Settings button: 37 x 27 at (268, 116) on the panel.
open_settings() {
  local x y
  read -r x y <<<"$(xwininfo -id "$window" | awk '/Absolute upper-left X:/ {x=$4} /Absolute upper-left Y:/ {y=$4} END {print x, y}')"
  xdotool mousemove $((x + 286)) $((y + 129)) click 1
}
# No JACK server answers to this name; the private services run no PipeWire.
export JACK_DEFAULT_SERVER="tonvik-none-$$" JACK_NO_START_SERVER=1
export XDG_CONFIG_HOME=$work/config
mkdir -p "$XDG_CONFIG_HOME/Velmora"
conf=$XDG_CONFIG_HOME/Velmora/Tonvik.conf
printf '[General]\nStartReset=gs\n' >"$conf"

start_playing
open_settings
wait_window Settings >/dev/null
# OK has the focus; the output list is the fifth stop: the built-in synthesiser, then our
# own port. Return presses OK.
xdotool key Tab Tab Tab Tab Down Return
box=""
for _ in $(seq 1 100); do
  box=$(xdotool search --onlyvisible --name '^Tonvik$' 2>/dev/null | grep -vx "$window" | head -1 || true)
  [ -n "$box" ] && break
  sleep 0.05
done
[ -n "$box" ] || fail "no error box within 5 s of OK"
status=$(pc status)
before=$(position_ms)
wait_for "the song after the refused switch" Playing pc status
for _ in $(seq 1 100); do [ "$(position_ms)" -gt "$before" ] && break; sleep 0.05; done
after=$(position_ms)
echo "status $status; position $before ms, then $after ms"
[ "$after" -gt "$before" ] || fail "the song does not go on on the built-in synthesiser"
grep -q 'waiting for one' "$work/out" && fail "the player switched to the port and waits for a server"
grep -q '^MidiOut=jack' "$conf" && fail "the refused choice was stored"
grep -q '^StartReset=gs' "$conf" || fail "the stored output changed"
xdotool windowfocus "$box" 2>/dev/null || true
xdotool key Return
dbus-send --session --print-reply --dest=org.mpris.MediaPlayer2.tonvik /org/mpris/MediaPlayer2 \
  org.mpris.MediaPlayer2.Quit >/dev/null || fail "Quit got no answer"
expect_exit 0 Quit
echo PASS
