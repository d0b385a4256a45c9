#!/usr/bin/env bash
# The real program under a real X server and sound server: started with a piano file whose
# name holds blanks, it shows its 389 x 149 window, the music reaches the sound server,
# Shift+Esc does nothing and Esc ends it with exit code 0.
# Prints two figures (not checked): the time from the process start to the first
# non-silent audio at the sink, and how often the GUI thread wakes while a song plays.
#   tests/e2e/window.sh            (starts its own Xvfb and PulseAudio when none is given)
set -euo pipefail

source "$(dirname "$0")/common.bash"
soundfont=/usr/share/sounds/sf2/FluidR3_GM.sf2
[ -e "$soundfont" ] || soundfont=/usr/share/sounds/sf2/default-GM.sf2
rate=44100

# Record the sink from before the start, so the first sound can be placed in time.
parec -d "$TONVIK_SINK.monitor" --raw --format=s16le --rate=$rate --channels=2 \
  --latency-msec=10 >"$work/sink.raw" &
bg_started $!
for _ in $(seq 1 100); do [ -s "$work/sink.raw" ] && break; sleep 0.02; done
[ -s "$work/sink.raw" ] || fail "the sink's monitor gives nothing"

# The file under a name with blanks: the argument is taken whole.
ln -s "$(realpath "$song")" "$work/The Entertainer (piano).mid"
song="$work/The Entertainer (piano).mid"

before=$(stat -c %s "$work/sink.raw")
start_ns=$(date +%s%N)
"$bin" --soundfont "$soundfont" "$song" >"$work/out" 2>&1 &
pid=$!

# The window: found by its title, mapped, 389 x 149.
window=$(find_tonvik_window)
size=$(window_size "$window")
[ "$size" = 389x149 ] || fail "window is $size, not 389x149"

# Let the song play a few seconds, counting the GUI thread's wake-ups meanwhile.
sleep 1
switches() { awk '/ctxt_switches/ {n += $2} END {print n}' "/proc/$pid/task/$pid/status"; }
wakes_before=$(switches)
sleep 4
wakes_after=$(switches)

# Music at the sink: loud enough samples, and the first of them in time.
level=$(tail -c +$((before + 1)) "$work/sink.raw" | od -An -v -td2 -w2 |
  awk '{ s = $1 < 0 ? -$1 : $1; if (s > peak) peak = s; if (!first && s > 16) first = NR; sum += s * s; n++ }
       END { printf "%d %d %d\n", peak, (n ? sqrt(sum / n) : 0), first }')
read -r peak rms first_sample <<<"$level"
[ "$peak" -gt 1000 ] && [ "$rms" -gt 50 ] || fail "no music at the sink (peak $peak, rms $rms)"
first_sound_ms=$(( (first_sample - 1) / 2 * 1000 / rate ))
echo "start-up to first sound: ${first_sound_ms} ms (FluidR3_GM: $soundfont)"
echo "GUI thread wake-ups while playing: $(( (wakes_after - wakes_before) ))/4 s"
echo "sink level: peak $peak, rms $rms"

# Shift+Esc is no shortcut; Esc ends the program.
xdotool windowfocus "$window" 2>/dev/null || true
xdotool key shift+Escape
sleep 0.5
kill -0 "$pid" 2>/dev/null || fail "Shift+Esc ended the program"
xdotool key Escape
expect_exit 0 Esc
echo "PASS"
