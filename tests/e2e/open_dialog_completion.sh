#!/usr/bin/env bash
# Real keys under a window manager: F12, a typed path whose completion list shows, Enter.
# The file loads, no completion list stays behind, and the next key (Esc) ends the program.
set -euo pipefail

source "$(dirname "$0")/common.bash"
other="$(dirname "$song")/bach_846.mid"

"$bin" --audio-driver null "$song" >"$work/out" 2>&1 &
pid=$!
window=$(find_tonvik_window)
xdotool windowactivate --sync "$window" 2>/dev/null || xdotool windowfocus "$window"
xdotool key F12
for _ in $(seq 1 100); do
  xdotool search --onlyvisible --name '^Open$' >/dev/null 2>&1 && break
  sleep 0.05
done
xdotool search --onlyvisible --name '^Open$' >/dev/null 2>&1 || fail "F12 showed no open dialog"
xdotool type --delay 40 "$other"
sleep 0.8
xdotool key Return
sleep 1

# Whatever is still mapped besides the main window is a stray.
strays=$(xdotool search --onlyvisible --class tonvik 2>/dev/null | grep -vx "$window" || true)
[ -z "$strays" ] || fail "a window stayed on screen after the dialog closed: $strays"
xdotool key Escape
expect_exit 0 "Esc after the dialog"
echo PASS
