#!/usr/bin/env bash
# Reader speed: builds the benchmark and the dense-song generator in build/default (or the
# folder given as BUILD), makes a song of a million notes in a temporary folder, and runs
# the benchmark on the largest piano file and on that song. Prints figures; asserts nothing.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD:-build/default}
[ -f "$build/CMakeCache.txt" ] || cmake --preset default >/dev/null
cmake --build "$build" --target bench_reader gen_dense_midi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$build/gen_dense_midi" "$work/dense.mid" "${NOTES:-1048576}"
TONVIK_DENSE_MIDI="$work/dense.mid" "$build/bench/bench_reader" --benchmark_min_time=2 "$@"
