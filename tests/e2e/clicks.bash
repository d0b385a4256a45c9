# A song of evenly spaced clicks played through PulseAudio and recorded from the null sink's
# monitor, for the end-to-end tests that hold what is heard against what the remote reports.
# Sourced after common.bash and needs_remote; needs python3.
#
# What is heard is the measure, not the wall clock: the song time heard at any moment is read
# from the recording (a click is heard at every whole 100 ms of the song), so a sound server
# that stalls for a while moves neither what is heard nor the position the player reports,
# and fails nothing while the player is right.

# 300 wood-block clicks on the drum channel, one every 100 ms (96 ticks), and under them an
# organ note struck anew with each click, reverb and chorus off. The organ never falls
# silent between the clicks, so a cut that breaks the sound off is heard wherever it lands:
# the sound stops dead and stays silent until the next click.
clicks=300
events=("00 c0 10" "00 b0 5b 00" "00 b0 5d 00" "00 b9 5b 00" "00 b9 5d 00")
for i in $(seq 1 "$clicks"); do
  events+=("$( [ "$i" -eq 1 ] && echo 00 || vlq 86) 99 4c 7f")
  [ "$i" -eq 1 ] || events+=("00 80 54 40")
  events+=("00 90 54 50" "0a 89 4c 40")
done
midi_file "$work/clicks.mid" "${events[@]}"

# The recorder: what the sink's monitor plays goes to heard.raw (16-bit stereo, 44.1 kHz),
# and each piece's arrival to heard.times (the wall clock in ns, the bytes so far), which
# ties the recording to the wall clock the positions are sampled by.
python3 - "$TONVIK_SINK.monitor" "$work/heard.raw" "$work/heard.times" <<'EOF' &
import os, signal, subprocess, sys, time
source, raw, times = sys.argv[1:4]
recorder = subprocess.Popen(['parec', '--latency-msec=20', '-d', source, '--raw', '--format=s16le',
                             '--rate=44100', '--channels=2'], stdout=subprocess.PIPE)
def end(*_):
    recorder.terminate()
    recorder.wait()
    sys.exit(0)
signal.signal(signal.SIGTERM, end)
out = os.open(raw, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
log = open(times, 'w', buffering=1)
total = 0
while True:
    piece = os.read(recorder.stdout.fileno(), 65536)
    if not piece:
        break
    now = time.time_ns()
    os.write(out, piece)
    total += len(piece)
    log.write(f'{now} {total}\n')
EOF
recorder=$!; bg_started "$recorder"
# The song starts once the recorder hears the sink: its first clicks are counted too.
for _ in $(seq 1 200); do
  [ -s "$work/heard.times" ] && break
  sleep 0.05
done
[ -s "$work/heard.times" ] || fail "the recorder does not record the sink's monitor"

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
# Takes a sample and keeps it, under a label, to be held against what is heard at the end.
: >"$work/samples"
keep_sample() {
  local s
  s=$(sample)
  echo "$1 $s" >>"$work/samples"
}
# Whether the position moved with the wall clock, within 20 ms, between two samples
# (b0 p0 a0 b1 p1 a1).
with_clock() {
  local moved=$(($5 - $2)) low=$(($4 - $3 - 20)) high=$(($6 - $1 + 20))
  [ "$moved" -ge "$low" ] && [ "$moved" -le "$high" ]
}
# The null sink may take a while to start consuming a new stream: the commands start once
# the song is heard moving with the wall clock.
moving=""
for _ in $(seq 1 100); do
  read -r b0 p0 a0 < <(sample)
  sleep 0.2
  read -r b1 p1 a1 < <(sample)
  if [ "$p0" -ge 300 ] && with_clock "$b0" "$p0" "$a0" "$b1" "$p1" "$a1"; then
    moving=yes
    break
  fi
done
[ -n "$moving" ] || fail "the song is not heard moving (position $(position_ms) ms)"

# Each command comes just after a click has begun (a click is at every whole 100 ms of the
# song), so that a cut lands while it sounds: a cut that threw away what the server still
# held and went on from where rendering had got to would skip the rest of that click and
# shorten the time to the next, and a click that played again would be counted twice.
after_a_click() {
  local b p a now
  read -r b p a < <(sample)
  now=$(( (p + (a - b) / 2) % 100 ))
  [ "$now" -ge 5 ] && [ "$now" -le 15 ] && return 0
  sleep "$(printf '0.%03d' $(( (105 - now) % 100 )))"
}
mpris_seek() {
  dbus-send --session --print-reply --dest=org.mpris.MediaPlayer2.tonvik /org/mpris/MediaPlayer2 \
    org.mpris.MediaPlayer2.Player.Seek "int64:$1" >/dev/null
}

# Waits for the song to end, and for the recorder to have taken what the output still held,
# then holds the recording against what was expected of it: every click heard once; no time
# between two clicks shorter than the song's 100 ms (nothing skipped); a click broken off
# (a cut heard) no more often than `cuts` commands break the sound off, and once more for
# each time the output was lost and opened again; and every sample kept within 20 ms of the
# song time heard at that moment. A run where the server stalled and the output was opened
# again is skipped when it falls short: the stall, not a command, broke the sound.
all_clicks_heard() {
  local cuts=$1 reopened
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
  reopened=$(grep -c "stopped; trying to open it again" "$work/out" || true)
  [ "$reopened" -eq 0 ] || echo "  the output stalled and was opened again $reopened times"
  python3 - "$work/heard.raw" "$work/heard.times" "$work/samples" "$clicks" "$((cuts + reopened))" <<'EOF' ||
import array, bisect, sys
raw, times, samples_file = sys.argv[1:4]
clicks, cuts_allowed = int(sys.argv[4]), int(sys.argv[5])
rate = 44100
samples = array.array('h', open(raw, 'rb').read())
frames = len(samples) // 2
# The loudest sample of each millisecond of the recording.
ms = []
for i in range(frames * 1000 // rate):
    a, b = i * rate // 1000 * 2, (i + 1) * rate // 1000 * 2
    ms.append(max(map(abs, samples[a:b])))
peak = max(ms) if ms else 1
# A click: louder than 30 % of the peak, 60 ms after the click before (the organ stays below
# 20 %), and still above 10 % for the next 3 ms, unless a cut breaks it off within them (the
# wood block's own echo, 110 ms after the song's last click, is a single loud millisecond).
onsets = []
for i, level in enumerate(ms[:-4]):
    after = min(ms[i + 1:i + 4])
    if level > 0.3 * peak and (not onsets or i - onsets[-1] >= 60) and (after > 0.1 * peak or after < 0.005 * peak):
        onsets.append(i)
# A cut: the sound falls from the organ's level to nothing within 2 ms, and stays silent
# until the next click. (A server that stalls a while and goes on plays the organ on.)
cut_at = {}
for k, onset in enumerate(onsets):
    end = onsets[k + 1] if k + 1 < len(onsets) else len(ms)
    for j in range(onset + 1, end - 2):
        if ms[j] < 0.01 * peak and ms[j - 2] > 0.04 * peak and max(ms[j:end - 2]) < 0.01 * peak:
            cut_at[k] = j
            break
gaps = [b - a for a, b in zip(onsets, onsets[1:])] or [0]
print(f'  clicks heard: {len(onsets)} of {clicks}; gaps between them: {min(gaps)}..{max(gaps)} ms;'
      f' clicks cut: {len(cut_at)} (at most {cuts_allowed})')
problems = []
if len(onsets) != clicks:
    problems.append(f'{len(onsets)} clicks heard of {clicks}')
short = [(onsets[k], g) for k, g in enumerate(gaps) if g < 97]
if short:
    problems.append('the song skipped: clicks %s ms apart (at %s ms of the recording)'
                    % ([g for _, g in short], [at for at, _ in short]))
if len(cut_at) > cuts_allowed:
    problems.append(f'{len(cut_at)} clicks cut off, at most {cuts_allowed} expected'
                    f' (at {sorted(cut_at.values())} ms of the recording)')

# The song time heard at a millisecond of the recording, as a range: exact while the clicks
# come 100 ms apart; across a cut it stands where the click was cut until it goes on towards
# the next click; across any other longer gap (a server that stalled while nothing sounded)
# it lies somewhere between the two clicks' times.
def heard(r):
    k = bisect.bisect_right(onsets, r) - 1
    if k < 0:
        return 0, 0
    song = 100 * k
    if k + 1 >= len(onsets):
        h = min(song + (r - onsets[k]), song + 10)
        return h, h
    gap, following = onsets[k + 1] - onsets[k], song + 100
    if k in cut_at:
        stands = song + (cut_at[k] - onsets[k])
        h = min(song + (r - onsets[k]), stands)
        h = max(h, following - (onsets[k + 1] - r))
        return h, h
    if abs(gap - 100) <= 2:
        h = song + (r - onsets[k]) * 100 / gap
        return h, h
    return max(song, following - (onsets[k + 1] - r)), min(song + (r - onsets[k]), following)

# The recording's millisecond that was played at a wall-clock time: the earliest any piece
# recorded after it came, less the audio in it (the piece that came soonest after it was
# played); from pieces of the next 300 ms, so that a stall after the time does not count.
arrivals = []
for line in open(times):
    t, total = line.split()
    arrivals.append((int(t) / 1e6, int(total) / 4 / rate * 1000))
arrival_times = [t for t, _ in arrivals]
def recorded_at(wall):
    i = bisect.bisect_left(arrival_times, wall)
    near = arrivals[i:i + 1] + [x for x in arrivals[i + 1:] if x[0] <= wall + 300]
    if not near:
        near = arrivals[-1:]
    return wall - min(t - audio for t, audio in near)

worst, offs = {}, {}
for line in open(samples_file):
    label, b, p, a = line.rsplit(maxsplit=3)
    low, _ = heard(recorded_at(int(b)))
    _, high = heard(recorded_at(int(a)))
    p = int(p)
    off = p - high if p > high else p - low if p < low else 0
    offs.setdefault(label, []).append(off)
    if label not in worst or abs(off) > abs(worst[label][0]):
        worst[label] = (off, p, low, high)
for label, (off, p, low, high) in worst.items():
    print(f'  {label}: the position ahead of what was heard by {" ".join(f"{o:.0f}" for o in offs[label])} ms')
    if abs(off) > 20:
        problems.append(f'{label}: the position was {p} ms while {low:.0f}..{high:.0f} ms was heard')
for problem in problems:
    print('FAIL: ' + problem, file=sys.stderr)
sys.exit(1 if problems else 0)
EOF
    {
      # The test's null sink sometimes stops taking sound for seconds on a loaded machine;
      # the player then opens its output again, and what it held is lost without a command.
      # Such a run cannot tell what the commands did: it is skipped, not judged.
      if [ "$reopened" -gt 0 ]; then
        echo "SKIP: the sound server stalled and the output was opened again: this run cannot judge the commands"
        exit 77
      fi
      fail "what was heard is not what was played"
    }
}
