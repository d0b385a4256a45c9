#!/usr/bin/env bash
# The player on a Wayland compositor: weston's headless backend, which has no input seat but
# offers text input. The player starts with the Lyrics window open (as it was left), plays
# through the private PulseAudio, its open dialog takes a typed name and plays that song,
# Settings opens and closes, and the remote's Quit ends it. Wayland tells no program where
# its windows are: the place stored under X11 stays as it was. Without a seat there are no
# keys and no pointer; the windows are driven through the accessibility bus (pyatspi), as a
# screen reader would, and the remote.
set -euo pipefail

source "$(dirname "$0")/common.bash"
command -v weston >/dev/null || { echo "SKIP: needs the package weston"; exit 77; }
compgen -G "/usr/lib/*/qt6/plugins/platforms/libqwayland-generic.so" >/dev/null || fail "needs the package qt6-wayland"
needs_remote
/usr/bin/python3 -c "import pyatspi" 2>/dev/null || fail "needs python3-pyatspi"
second=${TONVIK_TEST_MIDI:-$root/tests/data/midi}/piano/bach_846.mid

# The compositor's socket in the private runtime folder the services made.
[ -n "${XDG_RUNTIME_DIR:-}" ] && [ -d "$XDG_RUNTIME_DIR" ] || fail "no private XDG_RUNTIME_DIR (start the services)"
socket=tonvik-wayland-$$
weston --backend=headless-backend.so --socket="$socket" --idle-time=0 >"$work/weston.log" 2>&1 &
weston_pid=$!
bg_started "$weston_pid"
for _ in $(seq 1 600); do
  [ -S "$XDG_RUNTIME_DIR/$socket" ] && break
  kill -0 "$weston_pid" 2>/dev/null || { cat "$work/weston.log" >&2; fail "weston ended at its start"; }
  sleep 0.05
done
[ -S "$XDG_RUNTIME_DIR/$socket" ] || fail "weston's socket did not appear"
export WAYLAND_DISPLAY=$socket QT_QPA_PLATFORM=wayland
# Qt's AT-SPI bridge starts when the desktop's accessibility is on; a test session says so.
export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 NO_AT_BRIDGE=0

# Stored under X11 before: the main window's place and the Lyrics window's, open.
export XDG_CONFIG_HOME=$work/config
mkdir -p "$XDG_CONFIG_HOME/Velmora"
conf=$XDG_CONFIG_HOME/Velmora/Tonvik.conf
printf 'Left=431\nTop=287\nLyricsOpen=1\nLyricsPlace=520,340\n' >"$conf"

cat >"$work/atspi.py" <<'PY'
import sys
import time

import pyatspi


def nodes(accessible):
    yield accessible
    for i in range(accessible.childCount):
        child = accessible.getChildAtIndex(i)
        if child is not None:
            yield from nodes(child)


def app():
    desktop = pyatspi.Registry.getDesktop(0)
    for i in range(desktop.childCount):
        found = desktop.getChildAtIndex(i)
        if found is not None and found.name.lower() == "tonvik":
            return found
    return None


def window(title):
    """The player's window (or dialog) with the title that is showing; None when there is none."""
    found = app()
    if found is None:
        return None
    for i in range(found.childCount):
        child = found.getChildAtIndex(i)
        if child is not None and child.name == title and child.getState().contains(pyatspi.STATE_SHOWING):
            return child
    return None


def wait_window(title, showing=True):
    for _ in range(300):
        if (window(title) is not None) == showing:
            return window(title)
        time.sleep(0.1)
    sys.exit("FAIL: the window %r %s" % (title, "did not come up" if showing else "did not close"))


def press(title, name):
    for node in nodes(wait_window(title)):
        if node.getRole() == pyatspi.ROLE_PUSH_BUTTON and node.name == name:
            action = node.queryAction()
            names = [action.getName(i).lower() for i in range(action.nActions)]
            action.doAction(names.index("press"))
            return
    sys.exit("FAIL: no button %r in the window %r" % (name, title))


command, title = sys.argv[1], sys.argv[2]
if command == "shows":
    wait_window(title)
elif command == "closed":
    wait_window(title, showing=False)
elif command == "press":
    press(title, sys.argv[3])
elif command == "type":
    # A text field, by the label that names it.
    for node in nodes(wait_window(title)):
        if node.getRole() == pyatspi.ROLE_TEXT and node.name == sys.argv[3]:
            node.queryEditableText().setTextContents(sys.argv[4])
            break
    else:
        sys.exit("FAIL: no text field %r in the window %r" % (sys.argv[3], title))
PY
alive() { kill -0 "$pid" 2>/dev/null || fail "the player ended: $1"; }
atspi() {
  timeout 60 /usr/bin/python3 "$work/atspi.py" "$@" && return
  alive "$*"
  fail "accessibility: $*"
}

"$bin" --audio-driver pulseaudio --soundfont "$soundfont" --new-instance "$song" >"$work/out" 2>&1 &
pid=$!
atspi shows Tonvik
atspi shows Lyrics
wait_for "the player's status" Playing pc status
stream_name() {
  pactl list sink-inputs 2>/dev/null | awk -F' = ' '$1 ~ /application.name$/ { gsub(/"/, "", $2); print $2; exit }'
}
wait_for "the stream on the private PulseAudio" Tonvik stream_name

# The open dialog: its name field takes the focus (where Qt looks for the seat's text
# input), a name is put in and Open plays it.
atspi press Tonvik Open
atspi shows Open
alive "the open dialog came up"
atspi type Open "File name:" "$second"
atspi press Open Open
atspi closed Open
alive "the open dialog closed"
wait_for "the song after the open dialog" "file://$second" pc metadata xesam:url
wait_for "the player's status after the open dialog" Playing pc status

atspi press Tonvik Settings
atspi shows Settings
atspi press Settings Cancel
atspi closed Settings
alive "Settings closed"

name=$(playerctl -l 2>/dev/null | grep -m1 '^tonvik' || true)
[ -n "$name" ] || fail "the player is not on the session bus"
dbus-send --session --print-reply --dest="org.mpris.MediaPlayer2.$name" /org/mpris/MediaPlayer2 \
  org.mpris.MediaPlayer2.Quit >/dev/null || fail "the remote's Quit was not answered"
expect_exit 0 "the remote's Quit"
# A value as written by hand or in Qt's notation, as the player writes it: Left=@String(431\0).
stored() { sed -n "s/^$1=//p" "$conf" | sed 's/^@String(\(.*\)\\0)$/\1/; s/^"\(.*\)"$/\1/'; }
[ "$(stored Left),$(stored Top)" = 431,287 ] || fail "the stored place changed on Wayland: $(cat "$conf")"
[ "$(stored LyricsPlace)" = 520,340 ] || fail "the Lyrics window's stored place changed on Wayland: $(cat "$conf")"
[ "$(stored LyricsOpen)" = 1 ] || fail "the Lyrics window is no longer stored open: $(cat "$conf")"
echo PASS
