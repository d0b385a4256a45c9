#!/usr/bin/env bash
# Fuzzes the MIDI file reader: builds fuzz_reader in the sanitizer build (clang) and runs it
# as one job on one core for SECONDS (first argument, default 1800), seeded with the
# checked-in corpus and the test files. In build/asan/: new inputs go to fuzz-corpus/,
# crashes to fuzz-crashes/, the log to fuzz-0.log. Add the smallest new inputs worth keeping,
# and every crash once it is fixed, to fuzz/corpus/ (the test run replays that folder).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
[ -f build/asan/CMakeCache.txt ] || cmake --preset asan -DTONVIK_TESTS=ON >/dev/null
cmake --build --preset asan --target fuzz_reader
cd build/asan
mkdir -p fuzz-corpus fuzz-crashes
# -max_len: large enough for files of 65535 tracks (12 bytes each at the least).
exec fuzz/fuzz_reader -dict="$root/fuzz/reader.dict" -max_len=1048576 -max_total_time="${1:-1800}" \
    -jobs=1 -workers=1 -timeout=10 -rss_limit_mb=4096 -artifact_prefix=fuzz-crashes/ \
    -print_final_stats=1 fuzz-corpus "$root/fuzz/corpus" "$root/tests/data/midi/suite" \
    "$root/tests/data/midi/piano"
