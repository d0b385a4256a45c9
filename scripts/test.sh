#!/usr/bin/env bash
# Builds everything and runs every test, twice: in the release build and in the
# sanitizer build (AddressSanitizer, UndefinedBehaviorSanitizer, leak checks).
#   scripts/test.sh            both builds
#   scripts/test.sh default    one of them (default or asan)
# Starts a private X server and sound server for the end-to-end tests and stops them.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh test

presets=("$@")
[ ${#presets[@]} -gt 0 ] || presets=(default asan)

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
