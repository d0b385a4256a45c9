#!/usr/bin/env bash
# A piano file played through the PulseAudio driver for about 3 s: the sink's monitor must
# hold the music, and be silent within 100 ms after Stop.
set -euo pipefail

here=$(cd "$(dirname "$0")/../.." && pwd)
probe=${TONVIK_BINARY:+$(dirname "$TONVIK_BINARY")/play_probe}
probe=${probe:-$here/build/default/play_probe}
song=${TONVIK_TEST_MIDI:-$here/tests/data/midi}/piano/TheEntertainer.mid
soundfont=/usr/share/sounds/sf2/TimGM6mb.sf2
[ -f "$soundfont" ] || soundfont=""
[ -x "$probe" ] || { echo "needs $probe (build the play_probe target)" >&2; exit 1; }

source "$here/scripts/services.sh"
started_here=""
if [ -z "${PULSE_SERVER:-}" ] || ! pactl info >/dev/null 2>&1; then
  services_start
  started_here=1
fi
work=$(mktemp -d /tmp/tonvik-e2e-seq.XXXXXX)
recorder=""
cleanup() {
  [ -n "$recorder" ] && kill "$recorder" 2>/dev/null || true
  rm -rf "$work"
  [ -n "$started_here" ] && services_stop || true
}
trap cleanup EXIT

sink=${TONVIK_SINK:-tonvik_null}
parec -d "$sink.monitor" --raw --format=s16le --rate=44100 --channels=2 >"$work/heard.raw" &
recorder=$!
sleep 0.3

# The probe waits past the new stream's start-up buffering, and past the point where the
# idle output stops feeding the sound server, so that Play must wake it.
"$probe" --driver pulseaudio ${soundfont:+--soundfont "$soundfont"} --settle-ms 4500 --seconds 3 "$song" \
  | tee "$work/probe.txt"
sleep 0.5
kill "$recorder"
wait "$recorder" 2>/dev/null || true
recorder=""

grep -q '^driver: pulseaudio$' "$work/probe.txt"
played=$(awk '/^played_ms:/{print $2}' "$work/probe.txt")
first=$(awk '/^first_note_ms:/{print $2}' "$work/probe.txt")
"$probe" --analyse "$work/heard.raw" --played-ms "$played" --first-note-ms "$first"
