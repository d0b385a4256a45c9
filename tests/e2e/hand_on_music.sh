#!/usr/bin/env bash
# Volume, tempo and transpose in the real program, from the keys under a window manager
# (xdotool) and from the remote (playerctl, dbus-send): the remote reads back what either
# set, and PropertiesChanged tells of each change; Up and Down step the volume, ] [ and =
# the tempo; +, the keypad's + and - transpose the song, which is remembered for it in the
# settings by its SHA-256, and 0 forgets it. C opens the Channels window, whose Mute button
# stays pressed in once clicked. What is heard is checked by hand_on_music_heard.sh.
set -euo pipefail

source "$(dirname "$0")/common.bash"
needs_remote
command -v import >/dev/null || fail "needs imagemagick"
export XDG_CONFIG_HOME=$work/config
mkdir -p "$XDG_CONFIG_HOME"
conf=$XDG_CONFIG_HOME/Velmora/Tonvik.conf

# A number as the remote prints it, to two decimals.
rounded() { awk -v v="$1" 'BEGIN { printf "%.2f\n", v }'; }
volume() { rounded "$(pc volume)"; }
rate() { rounded "$(prop Rate)"; }
# The song's line in the settings: tempo and transpose; empty when nothing is remembered.
remembered() { tr -d '\r' <"$conf" 2>/dev/null | grep -o "$hash [0-9-]* [0-9-]*" | cut -d' ' -f2- || true; }

midi_file "$work/organ.mid" "00 c0 13" "00 90 3c 64" "$(vlq 57600)" 80 3c 40
hash=$(sha256sum "$work/organ.mid" | cut -d' ' -f1)

dbus-monitor --session "type='signal',interface='org.freedesktop.DBus.Properties',member='PropertiesChanged'" \
  >"$work/signals" 2>&1 &
bg_started $!
"$bin" --audio-driver null --soundfont "$soundfont" --new-instance "$work/organ.mid" >"$work/out" 2>&1 &
pid=$!
window=$(find_tonvik_window)
wait_for "status" Playing pc status

echo "the remote: Volume and Rate read back, clamped, announced"
[ "$(volume)" = 1.00 ] || fail "volume at the start: $(pc volume)"
[ "$(rate)" = 1.00 ] || fail "rate at the start: $(prop Rate)"
[ "$(rounded "$(prop MinimumRate)")" = 0.50 ] || fail "MinimumRate: $(prop MinimumRate)"
[ "$(rounded "$(prop MaximumRate)")" = 2.00 ] || fail "MaximumRate: $(prop MaximumRate)"
pc volume 0.5
wait_for "volume after playerctl volume 0.5" 0.50 volume
set_prop Rate 1.5
wait_for "rate after Set Rate 1.5" 1.50 rate
set_prop Rate 0
sleep 0.2
[ "$(rate)" = 1.50 ] || fail "a rate of 0 changed the rate to $(prop Rate)"
set_prop Rate 5
wait_for "rate after Set Rate 5" 2.00 rate
grep -A2 '"Volume"' "$work/signals" | grep -q 'double 0.5' || fail "no PropertiesChanged of Volume 0.5"
grep -A2 '"Rate"' "$work/signals" | grep -q 'double 1.5' || fail "no PropertiesChanged of Rate 1.5"

echo "keys: Up and Down, ] [ and ="
xdotool windowactivate --sync "$window" 2>/dev/null || xdotool windowfocus "$window"
xdotool key Down Down
wait_for "volume after Down twice" 0.40 volume
xdotool key Up
wait_for "volume after Up" 0.45 volume
xdotool key bracketleft bracketleft
wait_for "rate after [ twice" 1.90 rate
xdotool key equal
wait_for "rate after =" 1.00 rate
xdotool key bracketright
wait_for "rate after ]" 1.05 rate
grep -A2 '"Rate"' "$work/signals" | grep -q 'double 1.05' || fail "no PropertiesChanged of the key's Rate"

echo "transpose: +, the keypad's + and -, remembered for the song; 0 and = forget it"
xdotool key plus KP_Add
wait_for "the song's remembered tempo and transpose" "105 2" remembered
xdotool key minus
wait_for "after -" "105 1" remembered
xdotool key 0 equal
wait_for "after 0 and =" "" remembered

echo "the volume is kept for the next start, the song's tempo with its content"
xdotool key bracketright
wait_for "after ]" "105 0" remembered
kill "$pid"
wait "$pid" 2>/dev/null || true
cp "$work/organ.mid" "$work/copy of organ.mid"
"$bin" --audio-driver null --soundfont "$soundfont" --new-instance "$work/copy of organ.mid" >"$work/out" 2>&1 &
pid=$!
window=$(find_tonvik_window)
wait_for "status after the restart" Playing pc status
wait_for "volume after the restart" 0.45 volume
wait_for "rate of the copied song" 1.05 rate

echo "C: the Channels window, whose Mute stays pressed in"
xdotool windowactivate --sync "$window" 2>/dev/null || xdotool windowfocus "$window"
xdotool key c
channels=$(wait_window Channels)
[ "$(window_size "$channels")" = 430x426 ] || fail "the Channels window is $(window_size "$channels")"
sleep 0.3
# Channel 1's Mute button: 42 x 20 pixels at 334, 34.
import -window "$channels" -depth 8 -crop 42x20+334+34 "$work/up.ppm"
xdotool mousemove --window "$channels" 355 44 click 1
sleep 0.3
xdotool mousemove --window "$channels" 5 5
sleep 0.3
import -window "$channels" -depth 8 -crop 42x20+334+34 "$work/down.ppm"
cmp -s "$work/up.ppm" "$work/down.ppm" && fail "the Mute button does not look pressed in"
xdotool windowactivate --sync "$channels" 2>/dev/null || xdotool windowfocus "$channels"
xdotool key c
for _ in $(seq 1 100); do
  [ -z "$(xdotool search --onlyvisible --name '^Channels$' 2>/dev/null || true)" ] && break
  sleep 0.05
done
[ -z "$(xdotool search --onlyvisible --name '^Channels$' 2>/dev/null || true)" ] || fail "C did not close the window"

kill "$pid"
wait "$pid" 2>/dev/null || true
pid=""
echo PASS
