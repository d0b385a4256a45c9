#!/usr/bin/env bash
# The audio callback while a chase is sent: a song of 3 million notes (gen_dense_midi, black
# MIDI at 16667 notes a second, three minutes), a seek to its middle and a resume there after
# a pause, processed in blocks of 256 frames through the built-in synthesiser. Prints the
# longest callback of each chase as a fraction of the period, and against the longest
# callback of the song playing on from there, measured in the same run. Asserts nothing.
#
#   scripts/bench_chase.sh [BUILD_DIR] [SOUNDFONT] [FRAMES]
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build/default}
soundfont=${2:-/usr/share/sounds/sf2/TimGM6mb.sf2}
frames=${3:-256}
notes=${NOTES:-3000000}
for program in play_probe gen_dense_midi; do
  [ -x "$build/$program" ] || { echo "bench: build $build/$program first" >&2; exit 2; }
done

work=$(mktemp -d /tmp/tonvik-chase.XXXXXX)
trap 'rm -rf "$work"' EXIT
"$build/gen_dense_midi" --notes-per-second 16667 "$work/dense.mid" "$notes" >/dev/null
echo "song: $notes notes, soundfont: $soundfont"
"$build/play_probe" --time-chase --frames "$frames" --soundfont "$soundfont" "$work/dense.mid"
