#!/usr/bin/env bash
# Builds Tonvik (release build) and starts it; any arguments go to the player:
#   scripts/run.sh [FILE.mid]
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh run
cmake --preset default -DTONVIK_TESTS=OFF -DTONVIK_BENCH=OFF >/dev/null
cmake --build --preset default --target tonvik
exec build/default/tonvik "$@"
