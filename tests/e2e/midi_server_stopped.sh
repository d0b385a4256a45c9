#!/usr/bin/env bash
# A JACK server that is stopped (SIGSTOP) takes a client's call and never answers:
#  1. --list-outputs asks it for a few seconds only, says that it does not answer, and ends.
#  2. with the player playing, Settings opens while the ports are still being asked
#     for; the remote answers meanwhile, and Quit from the remote ends the player at once,
#     both while the listing waits and once it has given the server up (its log says so)
#     with a thread of it still waiting in JACK's client library.
# The server goes on (SIGCONT) afterwards, whatever happened.
set -euo pipefail

source "$(dirname "$0")/common.bash"
needs_remote
# The Settings button: 37 x 27 at (268, 116) on the panel.
open_settings() {
  local x y
  read -r x y <<<"$(xwininfo -id "$window" | awk '/Absolute upper-left X:/ {x=$4} /Absolute upper-left Y:/ {y=$4} END {print x, y}')"
  xdotool mousemove $((x + 286)) $((y + 129)) click 1
}
[ "$(jack_wait -c 2>/dev/null)" = running ] || fail "no JACK server (scripts/services.sh starts one)"
jackd_pid=$(cat "$TONVIK_SERVICES_DIR/jackd.pid")
go_on() { kill -CONT "$jackd_pid" 2>/dev/null || true; }
extra_cleanup=go_on
kill -STOP "$jackd_pid"

echo "--- 1. --list-outputs"
code=0
timeout 30 "$bin" --list-outputs >"$work/list.txt" 2>"$work/list.err" || code=$?
cat "$work/list.txt"
[ "$code" -ne 124 ] || fail "--list-outputs still waits for the stopped server after 30 s"
[ "$code" -eq 0 ] || fail "--list-outputs ended with $code"
grep -qx 'JACK: the server does not answer.' "$work/list.txt" || fail "--list-outputs does not say that JACK does not answer"
grep -q '^synth' "$work/list.txt" || fail "--list-outputs lost the built-in synthesiser"

echo "--- 2. Settings, the remote and Quit"
start_playing
open_settings
wait_window Settings >/dev/null
status=$(pc status)
[ "$status" = Playing ] || fail "the remote does not answer with Settings up (status '$status')"
pc position >/dev/null
[ -n "$(pc position)" ] || fail "the remote gives no position with Settings up"
dbus-send --session --print-reply --dest=org.mpris.MediaPlayer2.tonvik /org/mpris/MediaPlayer2 \
  org.mpris.MediaPlayer2.Quit >/dev/null || fail "Quit got no answer"
expect_exit 0 "Quit with Settings up and the JACK server stopped"

# Once more, Quit after the listing has given the server up: its thread still waits there.
start_playing
open_settings
wait_window Settings >/dev/null
# The player's log says when the listing gives the server up.
for _ in $(seq 1 300); do grep -q 'JACK: the server does not answer' "$work/out" && break; sleep 0.05; done
grep -q 'JACK: the server does not answer' "$work/out" || fail "the listing did not give the stopped server up"
[ "$(pc status)" = Playing ] || fail "the remote does not answer after the listing gave up"
dbus-send --session --print-reply --dest=org.mpris.MediaPlayer2.tonvik /org/mpris/MediaPlayer2 \
  org.mpris.MediaPlayer2.Quit >/dev/null || fail "Quit got no answer"
expect_exit 0 "Quit after the listing gave the stopped JACK server up"
go_on
echo PASS
