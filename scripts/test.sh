#!/usr/bin/env bash
# Builds everything and runs every test: in the release build, in the sanitizer build
# (AddressSanitizer, UndefinedBehaviorSanitizer, leak checks), and the engine's and the
# device control's tests under ThreadSanitizer.
#   scripts/test.sh            all three
#   scripts/test.sh default    one of them (default, asan or tsan)
# Starts a private X server, sound server and session bus for the end-to-end tests and stops them.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh test

presets=("$@")
[ ${#presets[@]} -gt 0 ] || presets=(default asan tsan)

source scripts/services.sh
trap services_stop EXIT
services_start

jobs=$(nproc)
for preset in "${presets[@]}"; do
  echo "=== $preset build"
  cmake --preset "$preset" -DTONVIK_WERROR=ON -DTONVIK_TESTS=ON >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  echo "=== $preset tests"
  ctest --preset "$preset" -j "$jobs"
done
