#!/usr/bin/env bash
# The About box (F1) and the Settings dialog (its button on the panel) under openbox: each
# comes up as a modal dialog, transient for the main window and centred on the screen, and
# its title bar offers the close box only. Openbox publishes what a window's frame offers
# in _NET_WM_ALLOWED_ACTIONS: no minimise and no maximise there means no such buttons.
# Esc closes each dialog, and so does a click on its close box; each later showing has the
# same frame as the first. Afterwards Esc on the main window still ends the program with
# exit code 0.
set -euo pipefail

source "$(dirname "$0")/common.bash"

# The window manager's own name, as it publishes it for clients.
check=$(xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | awk '/window id/ {print $NF}')
wm=$( [ -n "$check" ] && xprop -id "$check" _NET_WM_NAME 2>/dev/null | sed -n 's/.*= "\(.*\)"$/\1/p' || true)
if [ "$wm" != Openbox ]; then
  echo "SKIP: the window manager is '${wm:-none}', these frames are openbox's"
  exit 77
fi

"$bin" --audio-driver null "$song" >"$work/out" 2>&1 &
pid=$!
main=$(find_tonvik_window)
main_hex=$(printf '0x%x' "$main")
sleep 0.3

wait_closed() {
  for _ in $(seq 1 60); do
    xdotool search --onlyvisible --name "^$1\$" >/dev/null 2>&1 || return 0
    sleep 0.05
  done
  fail "$2 did not close $1"
}

open_about() {
  xdotool windowactivate --sync "$main" 2>/dev/null || xdotool windowfocus "$main"
  xdotool key F1
}

# The client window's place on the screen and its size: "x y width height".
geometry() {
  xwininfo -id "$1" | awk '/Absolute upper-left X:/ {x=$NF} /Absolute upper-left Y:/ {y=$NF}
                           /^ *Width:/ {w=$2} /^ *Height:/ {h=$2} END {print x, y, w, h}'
}

open_settings() {
  local x y width height
  read -r x y width height <<<"$(geometry "$main")"
  # The Settings button: 37 x 27 at (268, 116) on the panel. The pointer comes from off the
  # panel each time: the dialog, which covers the button, has just gone from under it, and
  # the button takes a click once the pointer has entered it.
  xdotool mousemove 0 0 sleep 0.1 mousemove $((x + 286)) $((y + 129)) sleep 0.1 click 1
}

# The frame's edges around the client (left, right, top, bottom).
frame_extents() {
  xprop -id "$1" _NET_FRAME_EXTENTS | sed -n 's/.*= //p' | tr -d ,
}

# The window manager's frame for the dialog: a modal dialog for its parent, centred, with
# the close box as its only button.
check_frame() {
  local dialog=$1 title=$2 actions types
  # Openbox sets the allowed actions and the frame extents once it has framed the window.
  for _ in $(seq 1 40); do
    xprop -id "$dialog" _NET_WM_ALLOWED_ACTIONS | grep -q '_NET_WM_ACTION_CLOSE' && break
    sleep 0.05
  done
  actions=$(xprop -id "$dialog" _NET_WM_ALLOWED_ACTIONS)
  echo "$title: $actions"
  grep -q '_NET_WM_ACTION_CLOSE' <<<"$actions" || fail "$title cannot be closed from its frame"
  if grep -qE '_NET_WM_ACTION_(MINIMIZE|MAXIMIZE_HORZ|MAXIMIZE_VERT)' <<<"$actions"; then
    fail "$title offers minimise or maximise: $actions"
  fi
  # Window managers that read no further than the dialog type still see a dialog.
  types=$(xprop -id "$dialog" _NET_WM_WINDOW_TYPE)
  grep -q '_NET_WM_WINDOW_TYPE_DIALOG' <<<"$types" || fail "$title is no dialog: $types"
  xprop -id "$dialog" WM_TRANSIENT_FOR | grep -q "window id # $main_hex\$" ||
    fail "$title is not transient for the main window: $(xprop -id "$dialog" WM_TRANSIENT_FOR)"
  xprop -id "$dialog" _NET_WM_STATE | grep -q '_NET_WM_STATE_MODAL' || fail "$title is not modal"

  # Centred on the screen, give or take the title bar.
  local x y width height screen_w screen_h
  read -r x y width height <<<"$(geometry "$dialog")"
  read -r screen_w screen_h <<<"$(xdotool getdisplaygeometry)"
  local dx=$(( x + width / 2 - screen_w / 2 )) dy=$(( y + height / 2 - screen_h / 2 ))
  [ "${dx#-}" -le 24 ] && [ "${dy#-}" -le 24 ] ||
    fail "$title is $dx,$dy off the screen's centre"
}

# Clicks the close box: the rightmost button of the title bar, as tall as the frame's top.
click_close_box() {
  local dialog=$1 x y width height left right top bottom
  read -r x y width height <<<"$(geometry "$dialog")"
  read -r left right top bottom <<<"$(frame_extents "$dialog")"
  xdotool mousemove $((x + width + right - top / 2)) $((y - top / 2)) click 1
}

for title in About Settings; do
  open=open_about
  [ "$title" = Settings ] && open=open_settings

  $open
  dialog=$(wait_window "$title")
  check_frame "$dialog" "$title"
  xdotool key Escape
  wait_closed "$title" Esc

  # The second showing, and the third after the close box.
  $open
  dialog=$(wait_window "$title")
  check_frame "$dialog" "$title, shown again"
  sleep 0.3
  click_close_box "$dialog"
  wait_closed "$title" "the close box"
  kill -0 "$pid" 2>/dev/null || fail "closing $title ended the program"

  $open
  dialog=$(wait_window "$title")
  check_frame "$dialog" "$title, shown a third time"
  xdotool key Escape
  wait_closed "$title" Esc
done

# The main window has the keys again: Esc ends the program.
xdotool key Escape
expect_exit 0 "Esc after the dialogs"
echo PASS
