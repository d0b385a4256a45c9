#!/usr/bin/env bash
# The player's PulseAudio stream as a volume mixer shows it: the application Tonvik with its
# icon and the role music, named after the song that plays (the title the remote shows), and
# named anew with the next song. A song whose track name is 64 KiB long plays too: the stream
# goes by the name cut short, as the remote shows it, and the server keeps the player.
set -euo pipefail

source "$(dirname "$0")/common.bash"
source "$(dirname "$0")/midifile.bash"
needs_remote
second=${TONVIK_TEST_MIDI:-$root/tests/data/midi}/piano/bach_846.mid
long_name=$work/long_name.mid
midi_file "$long_name" "00 ff 03 $(vlq 65536) $(printf '54 %.0s' $(seq 65536))" "00 90 3c 50" "$(vlq 9600) 80 3c 40"

# One property of our stream, the only one on the private server.
stream_property() {
  pactl list sink-inputs 2>/dev/null \
    | awk -F' = ' -v key="$1" '{ sub(/^[ \t]+/, "", $1) } $1 == key { gsub(/^"|"$/, "", $2); print $2; exit }'
}

"$bin" --audio-driver pulseaudio --soundfont "$soundfont" --new-instance "$song" "$second" "$long_name" >"$work/out" 2>&1 &
pid=$!
find_tonvik_window >/dev/null
wait_for "the player's status" Playing pc status
wait_for "application.name" Tonvik stream_property application.name
wait_for "application.icon_name" tonvik stream_property application.icon_name
wait_for "media.role" music stream_property media.role
title=$(pc metadata title)
[ -n "$title" ] || fail "the remote shows no title"
wait_for "media.name of the first song" "$title" stream_property media.name
echo "first song: media.name = $(stream_property media.name)"

pc next
for _ in $(seq 1 100); do
  next_title=$(pc metadata title)
  [ -n "$next_title" ] && [ "$next_title" != "$title" ] && break
  sleep 0.05
done
[ "$next_title" != "$title" ] || fail "the remote still shows $title after Next"
wait_for "media.name of the next song" "$next_title" stream_property media.name
echo "next song: media.name = $(stream_property media.name)"

pc next
wait_for "the remote's title of the long-named song" "$(printf 'T%.0s' $(seq 256))" pc metadata title
wait_for "media.name of the long-named song" "$(printf 'T%.0s' $(seq 256))" stream_property media.name
wait_for "the player's status" Playing pc status
streams() { pactl list short sink-inputs 2>/dev/null | wc -l; }
wait_for "streams on the server" 1 streams
grep -q "trying to open it again" "$work/out" && fail "the stream was opened again"
echo "long-named song: media.name = $(stream_property media.name | wc -c) bytes"
echo PASS
