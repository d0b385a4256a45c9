#!/usr/bin/env bash
# A piano file played through the PulseAudio driver for about 3 s: the sink's monitor must
# hold the music, and be silent within 100 ms after Stop.
set -euo pipefail

source "$(dirname "$0")/probe.bash"

parec -d "$sink.monitor" --raw --format=s16le --rate=44100 --channels=2 >"$work/heard.raw" &
recorder=$!; bg_started "$recorder"
sleep 0.3

# The probe waits past the new stream's start-up buffering, and past the point where the
# idle output stops feeding the sound server, so that Play must wake it.
"$probe" --driver pulseaudio ${soundfont:+--soundfont "$soundfont"} --settle-ms 4500 --seconds 3 "$song" \
  | tee "$work/probe.txt"
sleep 0.5
bg_stop "$recorder"

grep -q '^driver: pulseaudio$' "$work/probe.txt"
played=$(awk '/^played_ms:/{print $2}' "$work/probe.txt")
first=$(awk '/^first_note_ms:/{print $2}' "$work/probe.txt")
"$probe" --analyse "$work/heard.raw" --played-ms "$played" --first-note-ms "$first"
