#!/usr/bin/env bash
# The real program when its sequencer cannot be opened at all (here: no such SoundFont):
# one box titled "Tonvik" says why, and after OK the program ends with exit code 1
# without showing its main window.
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
bin=${TONVIK_BINARY:-$root/build/default/tonvik}
song=${TONVIK_SHARED_MIDI:-$root/../shared/midi}/piano/TheEntertainer.mid
export QT_QPA_PLATFORM=xcb

work=$(mktemp -d)
pid=""
cleanup() {
  [ -n "$pid" ] && kill "$pid" 2>/dev/null || true
  rm -rf "$work"
  if [ -n "${started_services:-}" ]; then services_stop; fi
}
trap cleanup EXIT

if [ -z "${DISPLAY:-}" ] || [ -z "${TONVIK_SINK:-}" ]; then
  source "$root/scripts/services.sh"
  services_start
  started_services=1
fi

fail() { echo "FAIL: $*" >&2; exit 1; }

"$bin" --soundfont "$work/missing.sf2" "$song" >"$work/out" 2>&1 &
pid=$!

box=""
for _ in $(seq 1 100); do
  box=$(xdotool search --onlyvisible --name '^Tonvik$' 2>/dev/null | head -1 || true)
  [ -n "$box" ] && break
  kill -0 "$pid" 2>/dev/null || fail "tonvik ended without a box"
  sleep 0.05
done
[ -n "$box" ] || fail "no box titled Tonvik"
size=$(xwininfo -id "$box" | awk '/^ *Width:/ {w=$2} /^ *Height:/ {h=$2} END {print w "x" h}')
[ "$size" != 389x149 ] || fail "the main window came up instead of the box"

xdotool windowfocus "$box" 2>/dev/null || true
xdotool key Return
for _ in $(seq 1 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.05; done
kill -0 "$pid" 2>/dev/null && fail "OK did not end the program"
code=0
wait "$pid" || code=$?
pid=""
[ "$code" -eq 1 ] || fail "exit code $code, expected 1"
echo "PASS"
