#!/usr/bin/env bash
# Builds Tonvik (release build) and starts it; any arguments go to the player, and a file
# named relative to where you stand is found there:
#   scripts/run.sh [FILE.mid]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
(
  cd "$root"
  scripts/deps.sh run
  cmake --preset default -DTONVIK_TESTS=OFF -DTONVIK_BENCH=OFF >/dev/null
  cmake --build --preset default --target tonvik
)
exec "$root/build/default/tonvik" "$@"
