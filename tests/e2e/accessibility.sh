#!/usr/bin/env bash
# The panel as a screen reader sees it, through the AT-SPI accessibility bus and a real
# AT-SPI client (pyatspi): the track name, the mode and the time are read from the running
# program as text labelled by their titles, a state key's passing message is heard as a
# notification, and Play is pressed by its accessible action.
# The client runs on Debian's own Python, where the package python3-pyatspi lives.
set -euo pipefail

source "$(dirname "$0")/common.bash"
[ -n "${DBUS_SESSION_BUS_ADDRESS:-}" ] || fail "no session bus (start the services)"
/usr/bin/python3 -c "import pyatspi" 2>/dev/null || fail "needs python3-pyatspi"

# Qt's AT-SPI bridge starts when the desktop's accessibility is on; a test session says so.
export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1
export NO_AT_BRIDGE=0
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


def labelled_by(all_nodes, title):
    """The text a title labels, by its LABEL_FOR relation."""
    for node in all_nodes:
        if node.name == title:
            for relation in node.getRelationSet():
                if relation.getRelationType() == pyatspi.RELATION_LABEL_FOR:
                    return relation.getTarget(0)
    sys.exit("FAIL: no title %r labelling a display" % title)


command = sys.argv[1]
app = find_app()
all_nodes = list(nodes(app))
if command == "read":
    for title in ("Track name:", "track mode:", "TRACK TIME:"):
        target = labelled_by(all_nodes, title)
        role = target.getRoleName()
        print("%s %s [%s]" % (title, target.name, role))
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
    buttons = [n for n in all_nodes if n.getRole() == pyatspi.ROLE_PUSH_BUTTON and n.name == sys.argv[2]]
    if not buttons:
        sys.exit("FAIL: no button named %r" % sys.argv[2])
    action = buttons[0].queryAction()
    names = [action.getName(i) for i in range(action.nActions)]
    if "Press" not in names and "press" not in [n.lower() for n in names]:
        sys.exit("FAIL: the button has no press action: %r" % names)
    action.doAction([n.lower() for n in names].index("press"))
    print("pressed %s" % sys.argv[2])
PY

read_panel() { timeout 30 /usr/bin/python3 "$work/reader.py" read; }
# The panel reads the player's mode once a second: wait for the first reading.
for _ in $(seq 1 40); do
  out=$(read_panel) || fail "the reader failed: $out"
  grep -q "^track mode: Playing " <<<"$out" && break
  sleep 0.1
done
echo "$out"
grep -q "^Track name: TheEntertainer.mid \[label\]$" <<<"$out" || fail "the track name is not read as a label's text"
grep -q "^track mode: Playing " <<<"$out" || fail "the mode is not read"
grep -q "^TRACK TIME: 00 " <<<"$out" || fail "the time's minutes are not read"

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

pc pause
for _ in $(seq 1 100); do [ "$(pc status)" = Paused ] && break; sleep 0.05; done
pc stop
for _ in $(seq 1 100); do [ "$(pc status)" = Stopped ] && break; sleep 0.05; done
timeout 30 /usr/bin/python3 "$work/reader.py" press Play || fail "Play could not be pressed"
for _ in $(seq 1 100); do [ "$(pc status)" = Playing ] && break; sleep 0.05; done
[ "$(pc status)" = Playing ] || fail "pressing Play by its accessible action did not play"
for _ in $(seq 1 40); do
  out=$(read_panel) || true
  grep -q "^track mode: Playing " <<<"$out" && break
  sleep 0.1
done
grep -q "^track mode: Playing " <<<"$out" || fail "the mode read after Play: $out"

kill "$pid"
wait "$pid" 2>/dev/null || true
pid=""
echo PASS
