# Shared by the end-to-end scripts that run the real program under X: paths, the services
# (started here when the caller has none), a work folder, and waiting for windows and exits.
# The caller sets `pid` to the program's process id once started, counts what else it starts
# in the background with bg_started (background.bash), and may set `extra_cleanup` to a
# function run on exit once those have ended.

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
bin=${TONVIK_BINARY:-$root/build/default/tonvik}
song=${TONVIK_TEST_MIDI:-$root/tests/data/midi}/piano/TheEntertainer.mid
# The real window on the X server, whatever the widget tests around us use.
export QT_QPA_PLATFORM=xcb

source "$root/tests/e2e/background.bash"
work=$(mktemp -d)
pid=""
extra_cleanup=""
cleanup() {
  bg_stop_all
  if [ -n "$extra_cleanup" ]; then $extra_cleanup; fi
  # Waited for: a player that lingers would still own the session bus's name, and the
  # next test's player would hand its file to it.
  if [ -n "$pid" ]; then kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null || true; fi
  rm -rf "$work"
  if [ -n "${started_services:-}" ]; then services_stop; fi
}
trap cleanup EXIT

if [ -z "${DISPLAY:-}" ] || [ -z "${TONVIK_SINK:-}" ]; then
  source "$root/scripts/services.sh"
  services_start
  started_services=1
fi

fail() { echo "FAIL: $*" >&2; [ -s "$work/out" ] && sed 's/^/  tonvik: /' "$work/out" >&2; exit 1; }

# Prints the id of the visible window with the title, once it is up.
wait_window() {
  local window=""
  for _ in $(seq 1 100); do
    window=$(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -1 || true)
    [ -n "$window" ] && break
    kill -0 "$pid" 2>/dev/null || fail "tonvik ended while waiting for a window titled $1"
    sleep 0.05
  done
  [ -n "$window" ] || fail "no window titled $1"
  echo "$window"
}

# Prints the id of the visible window titled "Tonvik" (the main window or a box).
find_tonvik_window() { wait_window Tonvik; }

# Waits until a command prints what is expected (30 s at the most: a loaded machine is slow).
wait_for() {
  local what=$1 expected=$2 out="" deadline=$(( $(date +%s) + 30 ))
  shift 2
  while [ "$(date +%s)" -le "$deadline" ]; do
    out=$("$@" 2>/dev/null || true)
    [ "$out" = "$expected" ] && return 0
    sleep 0.05
  done
  fail "$what: '$out', expected '$expected'"
}

# For the scripts that drive the player through its remote: the session bus and playerctl
# must be there. Also sets soundfont, the small General MIDI SoundFont the tests play with.
needs_remote() {
  [ -n "${DBUS_SESSION_BUS_ADDRESS:-}" ] || fail "no session bus (start the services)"
  command -v playerctl >/dev/null || fail "needs playerctl"
  soundfont=/usr/share/sounds/sf2/TimGM6mb.sf2
  [ -e "$soundfont" ] || soundfont=/usr/share/sounds/sf2/default-GM.sf2
}

# The player's remote, through playerctl; empty when it does not answer.
pc() { playerctl -p tonvik "$@" 2>/dev/null || true; }
# A property of the remote's player interface, read and written with plain D-Bus calls.
prop() {
  dbus-send --session --print-reply --dest=org.mpris.MediaPlayer2.tonvik /org/mpris/MediaPlayer2 \
    org.freedesktop.DBus.Properties.Get string:org.mpris.MediaPlayer2.Player "string:$1" 2>/dev/null |
    awk '/variant/ { print $NF }'
}
set_prop() {
  dbus-send --session --print-reply --dest=org.mpris.MediaPlayer2.tonvik /org/mpris/MediaPlayer2 \
    org.freedesktop.DBus.Properties.Set string:org.mpris.MediaPlayer2.Player "string:$1" "variant:double:$2" \
    >/dev/null
}
position_ms() { pc position | awk '{ printf "%d\n", $1 * 1000 }'; }

# Starts the player on the song with no sound and waits until it plays, its window focused;
# sets pid and window.
start_playing() {
  "$bin" --audio-driver null --new-instance "$song" >"$work/out" 2>&1 &
  pid=$!
  window=$(find_tonvik_window)
  for _ in $(seq 1 100); do [ "$(pc status)" = Playing ] && break; sleep 0.05; done
  [ "$(pc status)" = Playing ] || fail "the song does not play"
  xdotool windowactivate --sync "$window" 2>/dev/null || xdotool windowfocus "$window"
}

source "$root/tests/e2e/midifile.bash"

window_size() {
  xwininfo -id "$1" | awk '/^ *Width:/ {w=$2} /^ *Height:/ {h=$2} END {print w "x" h}'
}

# Waits for the program to end after the key that should end it; checks its exit code.
expect_exit() {
  local expected=$1 what=$2 code=0
  for _ in $(seq 1 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.05; done
  kill -0 "$pid" 2>/dev/null && fail "$what did not end the program"
  wait "$pid" || code=$?
  pid=""
  [ "$code" -eq "$expected" ] || fail "exit code $code, expected $expected"
}
