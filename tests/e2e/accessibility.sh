#!/usr/bin/env bash
# The panel as a screen reader sees it, through the AT-SPI accessibility bus and a real
# AT-SPI client (pyatspi): the titles and the displays they label in reading order, the time
# row as one text, a state key's passing message heard as a notification, the Channels
# window's programs as text and its meters as values, every button reached by Tab, telling
# its key and pressed by its accessible action.
# The client runs on Debian's own Python, where the package python3-pyatspi lives.
set -euo pipefail

source "$(dirname "$0")/common.bash"
[ -n "${DBUS_SESSION_BUS_ADDRESS:-}" ] || fail "no session bus (start the services)"
/usr/bin/python3 -c "import pyatspi" 2>/dev/null || fail "needs python3-pyatspi"

# Qt's AT-SPI bridge starts when the desktop's accessibility is on; a test session says so.
export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1
export NO_AT_BRIDGE=0
# The volume control leaves a mark, so that its button can be seen to work.
export XDG_CONFIG_HOME=$work/config
mkdir -p "$XDG_CONFIG_HOME/Velmora"
printf '[General]\nMixer=/usr/bin/touch %s/mixer_ran\n' "$work" >"$XDG_CONFIG_HOME/Velmora/Tonvik.conf"
start_playing

cat >"$work/reader.py" <<'PY'
import sys
import time

import pyatspi


def nodes(accessible):
    yield accessible
    for i in range(accessible.childCount):
        child = accessible.getChildAtIndex(i)
        if child is not None:
            yield from nodes(child)


def find_app():
    for _ in range(100):
        desktop = pyatspi.Registry.getDesktop(0)
        for i in range(desktop.childCount):
            app = desktop.getChildAtIndex(i)
            if app is not None and app.name.lower() == "tonvik":
                return app
        time.sleep(0.1)
    sys.exit("FAIL: no application named tonvik on the accessibility bus")


def related(node, kind):
    """The first target of node's relation of kind, or None."""
    for relation in node.getRelationSet():
        if relation.getRelationType() == kind:
            return relation.getTarget(0)
    return None


def window(title):
    """The player's window (or dialog) with the title that is showing; None when there is none."""
    for i in range(app.childCount):
        child = app.getChildAtIndex(i)
        if child is not None and child.name == title and child.getState().contains(pyatspi.STATE_SHOWING):
            return child
    return None


def wait_window(title, showing=True):
    for _ in range(300):
        if (window(title) is not None) == showing:
            return window(title)
        time.sleep(0.1)
    sys.exit("FAIL: the window %r %s" % (title, "did not come up" if showing else "did not close"))


def press(within, name):
    """Presses the button of that name by its accessible action."""
    buttons = [n for n in within if n.getRole() == pyatspi.ROLE_PUSH_BUTTON and n.name == name]
    if not buttons:
        sys.exit("FAIL: no button named %r" % name)
    action = buttons[0].queryAction()
    names = [action.getName(i).lower() for i in range(action.nActions)]
    if "press" not in names:
        sys.exit("FAIL: the button %r has no press action: %r" % (name, names))
    action.doAction(names.index("press"))


command = sys.argv[1]
app = find_app()
if command == "read":
    # The panel's children as a reader walks them, then each title with what it labels.
    panel = wait_window("Tonvik")
    children = [panel.getChildAtIndex(i) for i in range(panel.childCount)]
    print("order: " + "|".join(child.name for child in children))
    for title in children:
        target = related(title, pyatspi.RELATION_LABEL_FOR)
        if target is None:
            continue
        back = related(target, pyatspi.RELATION_LABELLED_BY)
        print("%s: %s [%s]%s" % (title.name, target.name, target.getRoleName(),
                                 "" if back is not None and back.name == title.name else " (not labelled back)"))
elif command == "keys":
    for node in nodes(wait_window("Tonvik")):
        if node.getRole() == pyatspi.ROLE_PUSH_BUTTON:
            action = node.queryAction()
            print("key %s: %s" % (node.name, action.getKeyBinding(0)))
elif command == "tab":
    # Tab, then the panel's child that has the focus, for each name given in turn.
    import subprocess

    panel = wait_window("Tonvik")
    for expected in sys.argv[2:]:
        subprocess.run(["xdotool", "key", "Tab"], check=True)
        focused = "none"
        for _ in range(100):
            children = [panel.getChildAtIndex(i) for i in range(panel.childCount)]
            found = [c.name for c in children if c is not None and c.getState().contains(pyatspi.STATE_FOCUSED)]
            focused = found[0] if found else "none"
            if focused == expected:
                break
            time.sleep(0.05)
        if focused != expected:
            sys.exit("FAIL: Tab did not reach %s (the focus is on %r)" % (expected, focused))
        print("tab %s" % focused)
elif command == "dialog":
    # Presses a panel's button, waits for the dialog it brings up, and closes that by its button.
    button, title, close = sys.argv[2:5]
    press(nodes(wait_window("Tonvik")), button)
    press(nodes(wait_window(title)), close)
    wait_window(title, showing=False)
    print("dialog %s" % title)
elif command == "shows":
    wait_window(sys.argv[2])
elif command == "closed":
    wait_window(sys.argv[2], showing=False)
elif command == "channels":
    for node in nodes(wait_window("Channels")):
        channel = related(node, pyatspi.RELATION_LABELLED_BY)
        if node.getRole() == pyatspi.ROLE_LABEL and channel is not None:
            print("program %s: %s" % (channel.name, node.name))
        elif node.getRole() == pyatspi.ROLE_PROGRESS_BAR:
            value = node.queryValue()
            print("meter %s: %g of %g" % (node.name, value.currentValue, value.maximumValue))
elif command == "listen":
    # Prints the text of each notification that comes to show (what a screen reader speaks
    # of a passing message), until the time runs out.
    from gi.repository import GLib

    def heard(event):
        source = event.source
        if event.detail1 == 1 and source is not None and source.getRole() == pyatspi.ROLE_NOTIFICATION:
            print("heard %s" % source.name, flush=True)

    pyatspi.Registry.registerEventListener(heard, "object:state-changed:showing")
    print("listening", flush=True)
    GLib.timeout_add_seconds(int(sys.argv[2]), pyatspi.Registry.stop)
    pyatspi.Registry.start()
elif command == "press":
    # A button by its name, in the window of the title given (any window without one).
    press(nodes(wait_window(sys.argv[3]) if len(sys.argv) > 3 else app), sys.argv[2])
    print("pressed %s" % sys.argv[2])
PY

read_panel() { timeout 30 /usr/bin/python3 "$work/reader.py" read; }
reader() { timeout 60 /usr/bin/python3 "$work/reader.py" "$@"; }
# The panel reads the player's mode once a second: wait for the first reading.
for _ in $(seq 1 40); do
  out=$(read_panel) || fail "the reader failed: $out"
  grep -q "^Track mode: Playing " <<<"$out" && break
  sleep 0.1
done
echo "$out"
# Each title, then what it labels, then the buttons from left to right; the time row is one
# text, and nothing of it is read apart.
time_re='[0-9]+:[0-9]{2} of [1-9][0-9]*:[0-9]{2}'
grep -Eq "^order: Track name\|TheEntertainer.mid\|Track mode\|Playing\|Track time\|$time_re\|Open\|Play\|Pause\|Stop\|Volume Control\|Settings\|About\|Exit\|" <<<"$out" ||
  fail "the panel does not read in order"
grep -q "^Track name: TheEntertainer.mid \[label\]$" <<<"$out" || fail "the track name is not read as a label's text"
grep -q "^Track mode: Playing \[label\]$" <<<"$out" || fail "the mode is not read"
grep -Eq "^Track time: $time_re \[label\]$" <<<"$out" || fail "the time is not read as one text"

# A state key's passing message is heard as a notification, and says the new value. The
# program learns of a new listener through the bus a moment later, so the key is pressed
# until a message is heard; the last one heard is the volume the remote reads.
timeout 60 /usr/bin/python3 "$work/reader.py" listen 40 >"$work/heard" 2>&1 &
listener=$!
bg_started "$listener"
for _ in $(seq 1 200); do grep -q '^listening$' "$work/heard" && break; sleep 0.05; done
grep -q '^listening$' "$work/heard" || fail "the listener did not start: $(cat "$work/heard")"
xdotool windowactivate --sync "$window" 2>/dev/null || xdotool windowfocus "$window"
for _ in $(seq 1 30); do
  xdotool key Down
  for _ in $(seq 1 20); do grep -q '^heard VOL ' "$work/heard" && break 2; sleep 0.05; done
done
grep -q '^heard VOL ' "$work/heard" || fail "no volume message was heard: $(cat "$work/heard")"
# A press made while the first message was on its way is heard a moment later.
for _ in $(seq 1 100); do
  volume=$(prop Volume)
  heard=$(grep '^heard VOL ' "$work/heard" | tail -1)
  [ "$heard" = "heard VOL $(awk -v v="$volume" 'BEGIN { printf "%d", v * 100 + 0.5 }')" ] && break
  sleep 0.1
done
[ "$heard" = "heard VOL $(awk -v v="$volume" 'BEGIN { printf "%d", v * 100 + 0.5 }')" ] ||
  fail "heard \"$heard\" at the volume $volume"
out=$(read_panel) || fail "the reader failed: $out"
grep -q "^Track name: TheEntertainer.mid \[label\]$" <<<"$out" || fail "the message took the track name's place: $out"
kill "$listener" 2>/dev/null || true
wait "$listener" 2>/dev/null || true
bg_forget "$listener"

# Tab walks the buttons from left to right; each tells its key.
keys=$(reader keys) || fail "the keys could not be read: $keys"
for pair in "Open:F12" "Play:X" "Pause:Space" "Stop:S" "Volume Control:M" "Settings:F2" "About:F1" "Exit:Esc"; do
  grep -qx "key ${pair%%:*}: ${pair##*:}" <<<"$keys" || fail "the button ${pair%%:*} does not tell its key ${pair##*:}: $keys"
done
xdotool windowactivate --sync "$window" 2>/dev/null || xdotool windowfocus "$window"
reader tab Open Play Pause Stop "Volume Control" Settings About Exit Open || fail "Tab does not walk the buttons"

# The Channels window: the programs read as their instruments' names, the meters as values.
xdotool key c
reader shows Channels || fail "the Channels window did not come up"
for _ in $(seq 1 40); do
  channels=$(reader channels) || true
  grep -Eq '^program Channel 1: [A-Z][a-z]+' <<<"$channels" && break
  sleep 0.1
done
grep -Eq '^program Channel 1: [A-Z][a-z]+' <<<"$channels" || fail "channel 1's program is not read as its name: $channels"
[ "$(grep -Ec '^meter Level of channel [0-9]+: [0-9]+ of 100$' <<<"$channels")" = 16 ] ||
  fail "the meters are not read as values: $channels"
xdotool key c
reader closed Channels || fail "the Channels window did not close"

# Every button pressed by its accessible action does what it does.
press() { reader press "$1" Tonvik >/dev/null || fail "$1 could not be pressed"; }
wait_status() { for _ in $(seq 1 100); do [ "$(pc status)" = "$1" ] && break; sleep 0.05; done; [ "$(pc status)" = "$1" ] || fail "$2"; }
press Pause
wait_status Paused "pressing Pause by its accessible action did not pause"
press Stop
wait_status Stopped "pressing Stop by its accessible action did not stop"
press Play
wait_status Playing "pressing Play by its accessible action did not play"
for _ in $(seq 1 40); do
  out=$(read_panel) || true
  grep -q "^Track mode: Playing " <<<"$out" && break
  sleep 0.1
done
grep -q "^Track mode: Playing " <<<"$out" || fail "the mode read after Play: $out"
for pair in "Open:Open:Cancel" "Settings:Settings:Cancel" "About:About:OK"; do
  IFS=: read -r button dialog close <<<"$pair"
  reader dialog "$button" "$dialog" "$close" || fail "$button did not bring up $dialog, or it did not close"
done
press "Volume Control"
for _ in $(seq 1 100); do [ -e "$work/mixer_ran" ] && break; sleep 0.05; done
[ -e "$work/mixer_ran" ] || fail "Volume Control did not start the volume control"
press Exit
expect_exit 0 "pressing Exit by its accessible action"
echo PASS
