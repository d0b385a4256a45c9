#!/usr/bin/env bash
# The silence a change of SoundFont costs a song that plays, as heard at the sink: a dense
# song (overlapping notes, never a rest) plays through PulseAudio's null sink on the engine
# (play_probe, no window), the SoundFont is switched half-way as Settings' OK does, and the
# sink's monitor is recorded all along. Prints the longest run without sound between the
# song's first sound and its last (every sample below 1 % of the peak), where it was, and
# how long the switch call took; asserts nothing.
#
#   scripts/bench_soundfont_switch.sh [BUILD_DIR] [FROM_SOUNDFONT] [TO_SOUNDFONT]
#   BENCH_KEEP=1: the work folder (the song, the recording) is kept
# Uses the sound server of the calling test when there is one, else starts its own.
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build/default}
from=${2:-/usr/share/sounds/sf2/TimGM6mb.sf2}
to=${3:-/usr/share/sounds/sf2/FluidR3_GM.sf2}
probe=$build/play_probe
generate=$build/gen_dense_midi
for program in "$probe" "$generate"; do
  [ -x "$program" ] || { echo "bench: build $program first" >&2; exit 2; }
done
for soundfont in "$from" "$to"; do
  [ -e "$soundfont" ] || { echo "bench: no SoundFont $soundfont" >&2; exit 2; }
done
command -v parec >/dev/null || { echo "bench: needs parec (pulseaudio-utils)" >&2; exit 2; }

work=$(mktemp -d /tmp/tonvik-bench.XXXXXX)
recorder=""
started=""
source "$here/scripts/services.sh"
cleanup() {
  [ -n "$recorder" ] && kill "$recorder" 2>/dev/null && wait "$recorder" 2>/dev/null || true
  [ -n "$started" ] && services_stop
  if [ -n "${BENCH_KEEP:-}" ]; then echo "kept $work" >&2; else rm -rf "$work"; fi
}
trap cleanup EXIT
if [ -z "${TONVIK_SERVICES_DIR:-}" ] || ! pactl info >/dev/null 2>&1; then
  services_start
  started=1
fi
sink=${TONVIK_SINK:-tonvik_null}

# 400 notes a second for 8 s: chords and overlapping notes of 20 to 400 ms.
"$generate" --notes-per-second 400 "$work/dense.mid" 3200 4 >/dev/null

parec -d "$sink.monitor" --raw --format=s16le --rate=44100 --channels=2 >"$work/heard.raw" &
recorder=$!
sleep 0.3
"$probe" --driver pulseaudio --soundfont "$from" --settle-ms 500 --seconds 5 \
  --switch-soundfont "$to" --switch-ms 2500 "$work/dense.mid" >"$work/probe.txt" 2>"$work/probe.err" \
  || { cat "$work/probe.err" >&2; echo "bench: play_probe failed" >&2; exit 1; }
sleep 0.3
kill "$recorder"
wait "$recorder" 2>/dev/null || true
recorder=""

grep -E '^(driver|switch_[a-z_]+):' "$work/probe.txt"
"$probe" --longest-silence "$work/heard.raw"
