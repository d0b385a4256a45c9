#!/usr/bin/env bash
# The real program when its sequencer cannot be opened at all (here: a SoundFont whose header
# is right but whose body is not): one box titled "Tonvik" says why, and after OK the
# program ends with exit code 1 without showing its main window.
set -euo pipefail

source "$(dirname "$0")/common.bash"

printf 'RIFF\x04\x00\x00\x00sfbk' >"$work/broken.sf2"
"$bin" --soundfont "$work/broken.sf2" "$song" >"$work/out" 2>&1 &
pid=$!

box=$(find_tonvik_window)
size=$(window_size "$box")
[ "$size" != 389x149 ] || fail "the main window came up instead of the box"

xdotool windowfocus "$box" 2>/dev/null || true
xdotool key Return
expect_exit 1 OK
echo "PASS"
