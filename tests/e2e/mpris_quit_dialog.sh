#!/usr/bin/env bash
# The real program started without a file shows its open dialog while its window is being
# made; a Quit from the desktop's media controls then closes the dialog and ends the player
# with 0, instead of leaving it to run on once the dialog is cancelled.
set -euo pipefail

source "$(dirname "$0")/common.bash"
needs_remote

"$bin" --audio-driver null --soundfont "$soundfont" >"$work/out" 2>&1 &
pid=$!
wait_window Open >/dev/null
dbus-send --session --print-reply --dest=org.mpris.MediaPlayer2.tonvik /org/mpris/MediaPlayer2 \
  org.mpris.MediaPlayer2.Quit >/dev/null || fail "Quit got no answer"
expect_exit 0 "Quit with the open dialog up"
echo PASS
