#!/usr/bin/env bash
# Soak run of the engine, outside CTest: every MIDI file the tests carry, in turn, three
# rounds, on the silent real-time output (no sound server needed). Each file is opened,
# played for 5 s (paused, resumed and moved by a seek on the way) and stopped; after every
# Pause and Stop no voice may sound on, and the peak memory after the last round must stay
# within 5 MB of the first. About 21 minutes with the defaults.
#
#   scripts/soak.sh [BUILD_DIR] [--seconds S] [--rounds N] [--soundfont PATH]
#
# Exits non-zero on a crash, a hanging voice or memory growth.
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
build=$here/build/default
if [ $# -gt 0 ] && [ "${1#--}" = "$1" ]; then
  build=$1
  shift
fi
soak=$build/soak
[ -x "$soak" ] || { echo "soak: build $soak first (cmake --build --preset default --target soak)" >&2; exit 2; }

files=()
for f in "$here"/tests/data/midi/piano/*.mid "$here"/tests/data/midi/suite/*; do
  case "$(basename "$f")" in LICENSE*) continue ;; esac
  files+=("$f")
done
exec "$soak" "$@" "${files[@]}"
