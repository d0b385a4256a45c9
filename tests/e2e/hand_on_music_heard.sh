#!/usr/bin/env bash
# The listener's hand on the music as heard at the sound server and seen on the screen: an
# organ note on channel 1 through PulseAudio, recorded from the null sink's monitor.
# `playerctl volume 0.5` plays it lower; Rate 1.5 moves the song's position about 1.5 s a
# second; in the Channels window channel 1's meter lights and channel 2's stays dark, and
# channel 1's Mute silences it.
set -euo pipefail

source "$(dirname "$0")/common.bash"
needs_remote
command -v import >/dev/null || fail "needs imagemagick"
export XDG_CONFIG_HOME=$work/config
mkdir -p "$XDG_CONFIG_HOME"

# The RMS of what the sink plays over the next second.
heard_rms() {
  timeout 1 parec --latency-msec=20 -d "$TONVIK_SINK.monitor" --raw --format=s16le --rate=44100 --channels=2 >"$work/heard.raw" || true
  od -An -v -td2 -w2 "$work/heard.raw" | awk '{ sum += $1 * $1; n++ } END { printf "%d\n", (n ? sqrt(sum / n) : 0) }'
}

# Channel 1: a church organ note held for 60 s.
midi_file "$work/organ.mid" "00 c0 13" "00 90 3c 64" "$(vlq 57600)" 80 3c 40
"$bin" --audio-driver pulseaudio --soundfont "$soundfont" --new-instance "$work/organ.mid" >"$work/out" 2>&1 &
pid=$!
window=$(find_tonvik_window)
wait_for "status" Playing pc status
# The null sink may take a second to start consuming a new stream: the song's position moves
# once it does, and the music is heard from then on.
for _ in $(seq 1 50); do
  [ "$(position_ms)" -ge 300 ] && break
  sleep 0.1
done
[ "$(position_ms)" -ge 300 ] || fail "the song does not move (position $(position_ms) ms)"

echo "volume 0.5 is heard lower"
full=$(heard_rms)
[ "$full" -gt 200 ] || fail "the organ is not heard (rms $full)"
pc volume 0.5
half=$(heard_rms)
echo "  rms at volume 1: $full, at 0.5: $half"
[ "$half" -gt 20 ] && [ $((half * 100)) -lt $((full * 75)) ] || fail "volume 0.5: rms $half against $full"

echo "Rate 1.5: the position moves about 1.5 s a second"
set_prop Rate 1.5
sleep 0.3
p0=$(position_ms)
t0=$(date +%s%N)
sleep 2
p1=$(position_ms)
t1=$(date +%s%N)
speed=$(( (p1 - p0) * 1000000 / ((t1 - t0) / 1000) ))
echo "  position moved $((p1 - p0)) ms in $(( (t1 - t0) / 1000000 )) ms: ${speed} per mille"
[ "$speed" -ge 1300 ] && [ "$speed" -le 1700 ] || fail "at Rate 1.5 the song moves at $speed per mille"

echo "the Channels window: channel 1's meter lights, channel 2's does not; Mute silences it"
xdotool windowactivate --sync "$window" 2>/dev/null || xdotool windowfocus "$window"
xdotool key c
channels=$(wait_window Channels)
sleep 0.5
# The meters: 94 x 12 pixels at 228, 4 pixels below each 24-pixel row's top (34 for the first).
import -window "$channels" -depth 8 -crop 94x12+228+38 "$work/meter1.ppm"
import -window "$channels" -depth 8 -crop 94x12+228+62 "$work/meter2.ppm"
lit() {
  python3 - "$1" <<'EOF'
import sys
data = open(sys.argv[1], 'rb').read()
fields, i = [], 2
while len(fields) < 3:
    while data[i:i+1].isspace():
        i += 1
    j = i
    while not data[j:j+1].isspace():
        j += 1
    fields.append(int(data[i:j]))
    i = j
pixels = data[i + 1:]
print(sum(1 for k in range(0, len(pixels) - 2, 3) if max(pixels[k:k+3]) > 200))
EOF
}
lit1=$(lit "$work/meter1.ppm")
lit2=$(lit "$work/meter2.ppm")
echo "  lit meter pixels: channel 1 $lit1, channel 2 $lit2"
[ "$lit1" -gt 50 ] || fail "channel 1's meter is dark while it plays"
[ "$lit2" -eq 0 ] || fail "channel 2's meter lights without a note"
xdotool mousemove --window "$channels" 355 44 click 1
sleep 0.3
muted=$(heard_rms)
echo "  rms with channel 1 muted: $muted"
[ "$muted" -lt 10 ] || fail "channel 1 is heard while muted (rms $muted)"

kill "$pid"
wait "$pid" 2>/dev/null || true
pid=""
echo PASS
