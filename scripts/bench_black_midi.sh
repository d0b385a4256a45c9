#!/usr/bin/env bash
# Black MIDI: a song of a million notes in about a minute (gen_dense_midi --notes-per-second),
# far more notes at once than the synthesiser has voices. Reads it, times the audio
# callback's work on it, renders it, and plays it in real time through PulseAudio, then
# stops: prints the figures (read time and memory, longest callback, render time, CPU and peak
# memory while playing, and how long sound went on after Stop). Asserts nothing but the
# probe's own check that Stop is silent within 100 ms (exit 1 otherwise).
#
#   scripts/bench_black_midi.sh [BUILD_DIR] [SOUNDFONT] [SECONDS]
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build/default}
soundfont=${2:-/usr/share/sounds/sf2/FluidR3_GM.sf2}
seconds=${3:-20}
notes=${NOTES:-1000000}
rate=${NOTES_PER_SECOND:-16667}
for program in tonvik play_probe gen_dense_midi; do
  [ -x "$build/$program" ] || { echo "bench: build $build/$program first" >&2; exit 2; }
done

work=$(mktemp -d /tmp/tonvik-black.XXXXXX)
source "$here/scripts/services.sh"
recorder=""
cleanup() {
  [ -n "$recorder" ] && kill "$recorder" 2>/dev/null || true
  services_stop
  rm -rf "$work"
}
trap cleanup EXIT

song=$work/black.mid
"$build/gen_dense_midi" --notes-per-second "$rate" "$song" "$notes"
echo "soundfont: $soundfont"
echo

# "wall_s peak_kib" of a command; its output goes to $work/out.
timed() {
  /usr/bin/time -o "$work/time" -f '%e %M' "$@" >"$work/out" 2>&1 || { cat "$work/out" >&2; return 1; }
  tail -1 "$work/time"
}

read -r wall peak <<<"$(timed "$build/tonvik" --info "$song")"
echo "info: $(grep -E '^(notes|length):' "$work/out" | tr '\n' ' ')"
echo "info: wall ${wall}s  peak ${peak} KiB"

"$build/play_probe" --time-process --soundfont "$soundfont" "$song" | sed 's/^/callback: /'

read -r wall peak <<<"$(timed "$build/tonvik" --render "$work/black.wav" --soundfont "$soundfont" "$song")"
echo "render wav: wall ${wall}s  peak ${peak} KiB  $(stat -c %s "$work/black.wav") bytes"
rm -f "$work/black.wav"
echo

# Real time: the probe plays for $seconds s after 4.5 s of settling, then stops. CPU is
# measured over the middle of the playing, peak memory over the whole run.
services_start
sink=${TONVIK_SINK:-tonvik_null}
parec -d "$sink.monitor" --raw --format=s16le --rate=44100 --channels=2 >"$work/heard.raw" &
recorder=$!
sleep 0.3
"$build/play_probe" --driver pulseaudio --soundfont "$soundfont" --settle-ms 4500 --seconds "$seconds" "$song" \
  >"$work/probe.txt" &
pid=$!
hz=$(getconf CLK_TCK)
sleep 6.5
t0=$(awk '{print $14 + $15}' "/proc/$pid/stat")
window=$((seconds - 4))
sleep "$window"
t1=$(awk '{print $14 + $15}' "/proc/$pid/stat")
peak=$(awk '/^VmHWM/{print $2}' "/proc/$pid/status")
wait "$pid"
sleep 0.5
kill "$recorder"
wait "$recorder" 2>/dev/null || true
recorder=""
echo "play: cpu $(awk -v a="$t0" -v b="$t1" -v hz="$hz" -v s="$window" 'BEGIN{printf "%.1f", 100 * (b - a) / hz / s}')% of a core  peak ${peak} KiB"
grep -E '^(played_ms|stop_returned_ms|position_ms):' "$work/probe.txt" | sed 's/^/play: /'
played=$(awk '/^played_ms:/{print $2}' "$work/probe.txt")
first=$(awk '/^first_note_ms:/{print $2}' "$work/probe.txt")
"$build/play_probe" --analyse "$work/heard.raw" --played-ms "$played" --first-note-ms "$first" | sed 's/^/heard: /'
exit "${PIPESTATUS[0]}"
