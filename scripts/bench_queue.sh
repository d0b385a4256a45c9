#!/usr/bin/env bash
# The play queue's speed as heard at the sink, through PulseAudio: (a) start-up from nothing
# to the first sound of SONG; (b) from the remote's Next (a D-Bus call, as a media key
# sends it) to the first sound of the next song, the song before it paused and the sink
# silent; (c) the silence between the last sound of one short song and the first sound of
# the next when the queue goes on by itself. Each figure with its median, min and max, and
# (b) and (c) against (a) of the same run. Prints figures; asserts nothing.
#
#   scripts/bench_queue.sh [BUILD_DIR] [SONG] [SOUNDFONT]
#   RUNS=N (5): runs of (a) and (b); SONGS=N (6): short songs in the queue of (c);
#   BENCH_KEEP=1: the work folder (the recording of (c), the players' output) is kept
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build/default}
song=${2:-$here/tests/data/midi/piano/TheEntertainer.mid}
soundfont=${3:-/usr/share/sounds/sf2/FluidR3_GM.sf2}
tonvik=$build/tonvik
first_sound=$build/first_sound
runs=${RUNS:-5}
songs=${SONGS:-6}
for program in "$tonvik" "$first_sound"; do
  [ -x "$program" ] || { echo "bench: build $program first" >&2; exit 2; }
done
[ -e "$soundfont" ] || { echo "bench: no SoundFont $soundfont (package fluid-soundfont-gm)" >&2; exit 2; }
for tool in playerctl parec dbus-send; do
  command -v "$tool" >/dev/null || { echo "bench: needs $tool" >&2; exit 2; }
done

work=$(mktemp -d /tmp/tonvik-bench.XXXXXX)
player=""
recorder=""
source "$here/scripts/services.sh"
cleanup() {
  local p
  for p in $player $recorder; do kill "$p" 2>/dev/null && wait "$p" 2>/dev/null || true; done
  services_stop
  if [ -n "${BENCH_KEEP:-}" ]; then echo "kept $work" >&2; else rm -rf "$work"; fi
}
trap cleanup EXIT
services_start
export QT_QPA_PLATFORM=xcb
run=("$tonvik" --audio-driver pulseaudio --soundfont "$soundfont")
# The same threshold as first_sound's: a sample above 64 of 32767 is sound.
threshold=64
rate=44100

pc() { playerctl -p tonvik "$@" 2>/dev/null || true; }
# Waits until the remote reports the status (20 s at the most); false when it does not.
wait_status() {
  local _
  for _ in $(seq 1 400); do [ "$(pc status)" = "$1" ] && return 0; sleep 0.05; done
  return 1
}
# Each part starts with settings of its own: repeat is stored.
fresh_settings() { export XDG_CONFIG_HOME=$work/config-$1; mkdir -p "$XDG_CONFIG_HOME"; }
quit_player() {
  dbus-send --session --print-reply --dest=org.mpris.MediaPlayer2.tonvik /org/mpris/MediaPlayer2 \
    org.mpris.MediaPlayer2.Quit >/dev/null 2>&1 || true
  local _
  for _ in $(seq 1 100); do kill -0 "$player" 2>/dev/null || break; sleep 0.05; done
  kill "$player" 2>/dev/null || true
  wait "$player" 2>/dev/null || true
  player=""
}
first_sound_ms() {
  "$first_sound" --source "$TONVIK_SINK.monitor" --threshold "$threshold" -- "$@" | awk '/^first_sound_ms:/ { print $2 }'
}
# "median min max" of the numbers on stdin, "n/a" when there are none.
summary() {
  sort -n | awk '{ v[NR] = $1 } END {
    if (NR == 0) { print "n/a n/a n/a"; exit }
    m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
    printf "%.1f %.1f %.1f\n", m, v[1], v[NR] }'
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0 && a != "n/a") printf "%.2f", a / b; else print "n/a" }'; }

echo "song: $song"
echo "soundfont: $soundfont"
echo

# (a) Start-up: the window program from its process start to the first sound at the sink.
fresh_settings startup
: >"$work/startup"
for _ in $(seq 1 "$runs"); do
  first_sound_ms "${run[@]}" "$song" >>"$work/startup" || true
done
read -r a_med a_min a_max <<<"$(summary <"$work/startup")"
echo "(a) start-up to first sound: median ${a_med} ms, min ${a_min}, max ${a_max} of $(wc -l <"$work/startup") runs"

# (b) Next: a queue of the song twice with repeat Playlist, so that Next always has
# somewhere to go. Paused first; first_sound waits for half a second of silence at the sink,
# then sends Next and times the next song's first sound from there.
fresh_settings next
ln -s "$(realpath "$song")" "$work/again-$(basename "$song")"
"${run[@]}" "$song" "$work/again-$(basename "$song")" >"$work/next.out" 2>&1 &
player=$!
wait_status Playing || { echo "bench: the queue does not play" >&2; cat "$work/next.out" >&2; exit 1; }
pc loop Playlist
next_call="dbus-send --session --type=method_call --dest=org.mpris.MediaPlayer2.tonvik /org/mpris/MediaPlayer2 org.mpris.MediaPlayer2.Player.Next"
: >"$work/next"
for _ in $(seq 1 "$runs"); do
  sleep 1
  pc pause
  wait_status Paused || true
  first_sound_ms sh -c "$next_call; exec sleep 60" >>"$work/next" || true
  wait_status Playing || true
done
quit_player
read -r b_med b_min b_max <<<"$(summary <"$work/next")"
echo "(b) Next to first sound:     median ${b_med} ms, min ${b_min}, max ${b_max} of $(wc -l <"$work/next") runs"

# (c) Auto-advance: short songs of one organ note that sounds from the first tick to the
# last (an organ holds its level and stops at once), one after another in a folder. The
# sink's monitor is recorded from before the start until the queue has ended; every silence
# after the first sound and before the last is a gap between two songs.
source "$here/tests/e2e/midifile.bash"
fresh_settings gap
mkdir -p "$work/short"
for i in $(seq 1 "$songs"); do
  key=$(printf '%02x' $(( 58 + i )))
  midi_file "$work/short/$i.mid" "00 c0 10" "00 90 $key 64" "$(vlq 1440) 80 $key 40"
done
parec --raw --format=s16le --rate=$rate --channels=2 --latency-msec=10 \
  --device="$TONVIK_SINK.monitor" >"$work/gap.raw" &
recorder=$!
sleep 0.5
"${run[@]}" "$work/short" >"$work/gap.out" 2>&1 &
player=$!
wait_status Playing || { echo "bench: the short songs do not play" >&2; cat "$work/gap.out" >&2; exit 1; }
for _ in $(seq 1 $(( songs * 2 + 20 ))); do
  [ "$(pc metadata xesam:url)" = "file://$work/short/$songs.mid" ] && [ "$(pc status)" = Stopped ] && break
  sleep 0.5
done
sleep 0.5
quit_player
kill "$recorder" 2>/dev/null || true
wait "$recorder" 2>/dev/null || true
recorder=""
# Silences of 10 ms and more between sounds, each followed by a note's onset: a sample ten
# times the threshold within 20 ms. Shorter silences are a waveform's zero crossings; those
# without an onset after them are the last song's reverberation fading out.
od -An -v -td2 -w4 "$work/gap.raw" |
  awk -v t="$threshold" -v rate="$rate" '
    BEGIN { last = -1; onset = -1 }
    { a = $1 < 0 ? -$1 : $1; b = $2 < 0 ? -$2 : $2; m = a > b ? a : b; frame = NR - 1
      if (onset >= 0) {
        if (m > 10 * t) { printf "%.1f %.3f\n", 1000 * quiet / rate, begin / rate; onset = -1 }
        else if (frame - onset > rate / 50) onset = -1
      }
      if (m > t) {
        if (last >= 0 && frame - last - 1 >= rate / 100 && onset < 0) {
          quiet = frame - last - 1; begin = last + 1; onset = frame
        }
        last = frame
      } }' >"$work/gaps"
read -r c_med c_min c_max <<<"$(cut -d' ' -f1 "$work/gaps" | summary)"
echo "(c) gap at auto-advance:     median ${c_med} ms, min ${c_min}, max ${c_max} of $(wc -l <"$work/gaps") gaps" \
  "($(( songs - 1 )) song changes; at s: $(cut -d' ' -f2 "$work/gaps" | tr '\n' ' '))"
grep -h 'skipped' "$work"/*.out 2>/dev/null | sed 's/^/  /' || true
echo
echo "Next to first sound vs start-up to first sound: $(ratio "$b_med" "$a_med")x"
echo "gap at auto-advance vs start-up to first sound: $(ratio "$c_med" "$a_med")x"
