#!/usr/bin/env bash
# Takes a picture of the real main window for the README: starts a private X server and
# sound server, plays a piano file for a few seconds and saves the window as a PNG.
#   scripts/screenshot.sh [OUT.png] [TONVIK_BINARY]
# Defaults: docs/screenshot.png and build/default/tonvik.
set -euo pipefail
cd "$(dirname "$0")/.."

out=${1:-docs/screenshot.png}
bin=${2:-build/default/tonvik}
song=tests/data/midi/piano/TheEntertainer.mid
[ -x "$bin" ] || { echo "screenshot: no program at $bin (build it first)" >&2; exit 1; }

export QT_QPA_PLATFORM=xcb
source scripts/services.sh
pid=""
cleanup() {
  [ -n "$pid" ] && kill "$pid" 2>/dev/null || true
  services_stop
}
trap cleanup EXIT
services_start

"$bin" --audio-driver null "$song" >/dev/null 2>&1 &
pid=$!
window=""
for _ in $(seq 1 200); do
  window=$(xdotool search --onlyvisible --name '^Tonvik$' 2>/dev/null | head -1 || true)
  [ -n "$window" ] && break
  sleep 0.05
done
[ -n "$window" ] || { echo "screenshot: the window did not appear" >&2; exit 1; }

# Let the once-a-second polling show the mode and a few seconds of elapsed time.
sleep 3.5
mkdir -p "$(dirname "$out")"
import -window "$window" "png:$out"
echo "screenshot: $out ($(identify -format '%wx%h' "$out"))"
