# A song of evenly spaced clicks played through PulseAudio and recorded from the null sink's
# monitor, for the end-to-end tests that hold what is heard against what the remote reports.
# Sourced after common.bash and needs_remote; needs python3.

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

# The position with the wall clock's time before and after reading it (ms).
sample() {
  local before after at
  before=$(date +%s%N)
  at=$(position_ms)
  after=$(date +%s%N)
  echo "$((before / 1000000)) $at $((after / 1000000))"
}
# Whether the position moved with the wall clock, within 20 ms, between two samples
# (b0 p0 a0 b1 p1 a1), less the time paused between them: at least pmin, at most pmax.
with_clock() {
  local moved=$(($5 - $2)) low=$(($4 - $3 - $8 - 20)) high=$(($6 - $1 - $7 + 20))
  [ "$moved" -ge "$low" ] && [ "$moved" -le "$high" ]
}
# The null sink may take a while to start consuming a new stream, and its start may stall:
# the counting starts once the song is heard moving with the wall clock.
moving=""
for _ in $(seq 1 100); do
  read -r b0 p0 a0 < <(sample)
  sleep 0.2
  read -r b1 p1 a1 < <(sample)
  if [ "$p0" -ge 300 ] && with_clock "$b0" "$p0" "$a0" "$b1" "$p1" "$a1" 0 0; then
    moving=yes
    break
  fi
done
[ -n "$moving" ] || fail "the song is not heard moving (position $(position_ms) ms)"

# Each cut comes just after a click has been heard (a click is at every whole 100 ms of the
# song), long enough after it to count: a cut that threw away what the server still held and
# went on from where rendering had got to would skip that click, which was rendered but not
# yet heard in full, and a click that played again would be counted twice.
after_a_click() {
  local b p a now
  read -r b p a < <(sample)
  now=$(( (p + (a - b) / 2) % 100 ))
  [ "$now" -ge 8 ] && [ "$now" -le 20 ] && return 0
  sleep "$(printf '0.%03d' $(( (108 - now) % 100 )))"
}
mpris_seek() {
  dbus-send --session --print-reply --dest=org.mpris.MediaPlayer2.tonvik /org/mpris/MediaPlayer2 \
    org.mpris.MediaPlayer2.Player.Seek "int64:$1" >/dev/null
}

# Waits for the song to end, and for the recorder to have taken what the output still held,
# then counts the clicks heard: each of them once.
all_clicks_heard() {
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
}
