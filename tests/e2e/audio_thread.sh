#!/usr/bin/env bash
# The audio callback neither allocates nor waits for a lock, and enters no OpenMP region:
# play_probe plays the piano song with a probe preloaded (tests/support/audioprobe.cpp) that
# counts, within each block of the callback and on its thread, the heap calls, the mutexes
# found held, the futex waits and the OpenMP regions. After the first blocks every count
# must be 0, through the null output (our own thread) and through PulseAudio (FluidSynth's
# driver thread).
set -euo pipefail

source "$(dirname "$0")/probe.bash"
build=$(dirname "$probe")
library=$build/tests/libaudio_probe.so
[ -f "$library" ] || { echo "needs $library (build the audio_probe target)" >&2; exit 1; }
# A sanitizer keeps the heap functions for itself; its builds are tested by the other scripts.
if grep -Eq '^TONVIK_(SANITIZE|TSAN):[A-Z]*=ON' "$build/CMakeCache.txt"; then
  echo "SKIP: sanitizer build"
  exit 77
fi

field() { awk -F': ' -v k="$1" '$1 == k { print $2 }' "$2"; }

for driver in null pulseaudio; do
  report=$work/probe-$driver.txt
  TONVIK_AUDIO_PROBE_REPORT=$report LD_PRELOAD=$library \
    "$probe" --driver "$driver" ${soundfont:+--soundfont "$soundfont"} --settle-ms 300 --seconds 4 "$song" \
    >"$work/play-$driver.txt" 2>"$work/play-$driver.err" \
    || { cat "$work/play-$driver.err" >&2; echo "FAIL: play_probe with $driver" >&2; exit 1; }
  echo "--- $driver"
  cat "$report"
  [ "$(field driver "$work/play-$driver.txt")" = "$driver" ] || { echo "FAIL: not played through $driver" >&2; exit 1; }
  blocks=$(field blocks "$report")
  skipped=$(field blocks_skipped "$report")
  [ "$blocks" -gt $((skipped + 20)) ] || { echo "FAIL: too few blocks watched ($blocks)" >&2; exit 1; }
  for key in allocations lock_waits omp_regions; do
    [ "$(field "$key" "$report")" = 0 ] || { echo "FAIL: $key on the audio thread with $driver" >&2; exit 1; }
  done
done
echo PASS
