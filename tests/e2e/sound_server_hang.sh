#!/usr/bin/env bash
# A sound server that hangs (stopped, not dead) mid-song: the window and the remote go on
# answering, and Quit ends the player within 2 s whatever the server does. First PulseAudio,
# then the JACK server under a MIDI output. Each server is continued afterwards, so the rest
# of the suite finds it as it was.
set -euo pipefail

source "$(dirname "$0")/common.bash"
needs_remote

stopped=""
continue_server() {
  [ -n "$stopped" ] && kill -CONT "$stopped" 2>/dev/null || true
  stopped=""
}
extra_cleanup=continue_server

# The remote's status within a second; empty when it does not answer.
status_within_a_second() {
  timeout 1 playerctl -p tonvik position >/dev/null 2>&1 || return 0
  timeout 1 playerctl -p tonvik status 2>/dev/null || true
}

for server in pulse jackd; do
  echo "--- $server stopped"
  if [ "$server" = pulse ]; then
    args=(--audio-driver pulseaudio --soundfont "$soundfont")
  else
    [ "$(jack_wait -c 2>/dev/null)" = running ] || fail "no JACK server (scripts/services.sh starts one)"
    args=(--midi-out jack)
  fi
  "$bin" "${args[@]}" --new-instance "$song" >"$work/out" 2>&1 &
  pid=$!
  find_tonvik_window >/dev/null
  for _ in $(seq 1 100); do [ "$(pc status)" = Playing ] && break; sleep 0.05; done
  [ "$(pc status)" = Playing ] || fail "the song does not play"
  sleep 1

  stopped=$(cat "$TONVIK_SERVICES_DIR/$server.pid")
  kill -STOP "$stopped"
  # The watchdog finds the output stalled after 2 s and lets it go; the player answers all
  # along.
  for second in 1 2 3 4 5; do
    sleep 0.5
    answer=$(status_within_a_second)
    [ -n "$answer" ] || fail "the remote did not answer within a second, $second s after the server stopped"
  done
  echo "the remote answered while $server was stopped: $answer"

  name=$(dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.ListNames | grep -o 'org\.mpris\.MediaPlayer2\.tonvik[^"]*' | head -1)
  [ -n "$name" ] || fail "the player has no name on the bus"
  start=$(date +%s%N)
  dbus-send --session --print-reply --reply-timeout=1000 --dest="$name" \
    /org/mpris/MediaPlayer2 org.mpris.MediaPlayer2.Quit >/dev/null 2>&1 || true
  for _ in $(seq 1 40); do kill -0 "$pid" 2>/dev/null || break; sleep 0.05; done
  if kill -0 "$pid" 2>/dev/null; then
    continue_server
    fail "Quit did not end the player within 2 s while $server was stopped"
  fi
  wait "$pid" || true
  pid=""
  echo "Quit ended the player in $(( ($(date +%s%N) - start) / 1000000 )) ms"
  continue_server
  sleep 0.5
done
echo PASS
