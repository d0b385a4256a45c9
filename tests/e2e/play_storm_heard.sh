#!/usr/bin/env bash
# Commands that change nothing take nothing from what is heard: a song of evenly spaced
# clicks plays through PulseAudio, recorded from the null sink's monitor, while the remote
# asks for Play a hundred times. Every click is heard, and the position the remote reports
# moves with the wall clock.
set -euo pipefail

source "$(dirname "$0")/common.bash"
needs_remote
command -v python3 >/dev/null || fail "needs python3"
export XDG_CONFIG_HOME=$work/config
mkdir -p "$XDG_CONFIG_HOME"

# 300 wood-block clicks on the drum channel, one every 100 ms (96 ticks), reverb and chorus
# off so that each dies away before the next.
clicks=300
events=("00 b9 5b 00" "00 b9 5d 00")
for i in $(seq 1 "$clicks"); do
  events+=("$( [ "$i" -eq 1 ] && echo 00 || vlq 86) 99 4c 7f" "0a 89 4c 40")
done
midi_file "$work/clicks.mid" "${events[@]}"

# The clicks in a recording (16-bit stereo, 44.1 kHz), by the loudest sample of each
# millisecond: louder than 30 % of the peak, still above 10 % for the next 7 ms (a crackle
# is not a click), and 60 ms after the click before. Prints their count and the longest and
# shortest gap between two.
count_clicks() {
  python3 - "$1" <<'EOF'
import array, sys
samples = array.array('h', open(sys.argv[1], 'rb').read())
ms = [max(abs(v) for v in samples[i:i + 88]) for i in range(0, len(samples) - 87, 88)]
peak = max(ms) if ms else 0
onsets = []
for i, level in enumerate(ms[:-8]):
    if level > 0.3 * peak and (not onsets or i - onsets[-1] >= 60) and min(ms[i + 1:i + 8]) > 0.1 * peak:
        onsets.append(i)
gaps = [b - a for a, b in zip(onsets, onsets[1:])] or [0]
print(len(onsets), max(gaps), min(gaps))
EOF
}

parec --latency-msec=20 -d "$TONVIK_SINK.monitor" --raw --format=s16le --rate=44100 --channels=2 >"$work/heard.raw" &
recorder=$!; bg_started "$recorder"

"$bin" --audio-driver pulseaudio --soundfont "$soundfont" --new-instance "$work/clicks.mid" >"$work/out" 2>&1 &
pid=$!
find_tonvik_window >/dev/null
wait_for "status" Playing pc status
# The null sink may take a second to start consuming a new stream: the song moves once it does.
for _ in $(seq 1 50); do
  [ "$(position_ms)" -ge 500 ] && break
  sleep 0.1
done
[ "$(position_ms)" -ge 500 ] || fail "the song does not move (position $(position_ms) ms)"

# The position with the wall clock's time before and after reading it (ms).
sample() {
  local before after at
  before=$(date +%s%N)
  at=$(position_ms)
  after=$(date +%s%N)
  echo "$((before / 1000000)) $at $((after / 1000000))"
}

echo "Play while playing, a hundred times"
read -r b0 p0 a0 < <(sample)
# In tens, and not past 25 s: a Play after the end would start the song again.
for _ in $(seq 1 10); do
  for _ in $(seq 1 10); do pc play; done
  [ "$(position_ms)" -lt 25000 ] || break
done
read -r b1 p1 a1 < <(sample)
[ "$(pc status)" = Playing ] || fail "status $(pc status) after the Play calls"
moved=$((p1 - p0))
echo "  position moved $moved ms in $((b1 - a0))..$((a1 - b0)) ms of wall clock"
[ "$moved" -ge $((b1 - a0 - 20)) ] && [ "$moved" -le $((a1 - b0 + 20)) ] ||
  fail "the position moved $moved ms in $((b1 - a0))..$((a1 - b0)) ms"

echo "every click is heard"
for _ in $(seq 1 600); do
  [ "$(pc status)" = Stopped ] && break
  sleep 0.1
done
[ "$(pc status)" = Stopped ] || fail "the song did not end (status $(pc status))"
# The song ends where it is rendered: the recorder takes another second, the output's queue
# and the last click's release with it.
recorded=$(stat -c %s "$work/heard.raw")
for _ in $(seq 1 100); do
  [ "$(stat -c %s "$work/heard.raw")" -ge $((recorded + 44100 * 4)) ] && break
  sleep 0.1
done
bg_stop "$recorder"
read -r heard longest shortest < <(count_clicks "$work/heard.raw")
echo "  clicks heard: $heard of $clicks; gaps between them: $shortest..$longest ms"
[ "$heard" -eq "$clicks" ] || fail "$heard clicks heard of $clicks"

kill "$pid"
wait "$pid" 2>/dev/null || true
pid=""
echo PASS
