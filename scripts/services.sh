#!/usr/bin/env bash
# Starts and stops what the end-to-end tests need: an X server (Xvfb) with a window manager
# (openbox), a sound server (PulseAudio with a null sink whose monitor the tests record), a
# JACK server with the dummy backend (for the MIDI output) and a session bus (dbus-daemon,
# for the player's remote and its single instance). All live in
# a throwaway
# folder and are private to the run. Source this file, then call services_start and
# services_stop (test.sh sets a trap for the latter).

# Starts them all; a start that fails part-way stops what it started and is tried once more
# (a busy machine may keep a server from answering in time), so nothing is left running.
services_start() {
  local attempt
  for attempt in 1 2; do
    services_start_once && return 0
    services_stop
    [ "$attempt" = 1 ] && echo "services: trying once more" >&2
  done
  return 1
}

services_start_once() {
  TONVIK_SERVICES_DIR=$(mktemp -d /tmp/tonvik-services.XXXXXX)
  export TONVIK_SERVICES_DIR

  # X server on the first free display number from 90 on.
  local n=90
  while [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ]; do n=$((n + 1)); done
  Xvfb ":$n" -screen 0 1024x768x24 -nolisten tcp >"$TONVIK_SERVICES_DIR/xvfb.log" 2>&1 &
  echo $! >"$TONVIK_SERVICES_DIR/xvfb.pid"
  export DISPLAY=":$n"

  # PulseAudio in its own runtime folder, with a null sink as the default output.
  export XDG_RUNTIME_DIR="$TONVIK_SERVICES_DIR/runtime"
  export PULSE_RUNTIME_PATH="$XDG_RUNTIME_DIR/pulse"
  export PULSE_STATE_PATH="$TONVIK_SERVICES_DIR/state"
  export PULSE_SERVER="unix:$PULSE_RUNTIME_PATH/native"
  export HOME_FOR_PULSE="$TONVIK_SERVICES_DIR/home"
  mkdir -p "$XDG_RUNTIME_DIR" "$PULSE_RUNTIME_PATH" "$PULSE_STATE_PATH" "$HOME_FOR_PULSE"
  chmod 700 "$XDG_RUNTIME_DIR"
  services_start_pulse
  export TONVIK_SINK=tonvik_null

  # JACK under a server name of our own: a user's own JACK server is never touched.
  export JACK_DEFAULT_SERVER="tonvik-${TONVIK_SERVICES_DIR##*.}"
  export JACK_NO_AUDIO_RESERVATION=1
  services_start_jack

  # A session bus of our own, so that no desktop's player or media controls see the tests.
  # Its socket stays out of $XDG_RUNTIME_DIR, where clients without the address would find
  # it: a test may unset the address to run without a bus.
  local bus="$TONVIK_SERVICES_DIR/session-bus"
  dbus-daemon --session --nofork --nopidfile --address="unix:path=$bus" \
    >"$TONVIK_SERVICES_DIR/dbus.log" 2>&1 &
  echo $! >"$TONVIK_SERVICES_DIR/dbus.pid"
  TONVIK_OUTER_BUS=${DBUS_SESSION_BUS_ADDRESS:-}
  export DBUS_SESSION_BUS_ADDRESS="unix:path=$bus"

  local i
  for i in $(seq 1 100); do
    if [ -e "/tmp/.X11-unix/X$n" ] && xprop -root >/dev/null 2>&1 && services_pulse_ready && [ -S "$bus" ]; then
      # The window manager, as on a desktop: it frames dialogs, moves windows, hands out focus.
      HOME="$HOME_FOR_PULSE" openbox --sm-disable >"$TONVIK_SERVICES_DIR/openbox.log" 2>&1 &
      echo $! >"$TONVIK_SERVICES_DIR/openbox.pid"
      for i in $(seq 1 50); do
        xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && return 0
        sleep 0.1
      done
      echo "services: openbox did not start" >&2
      cat "$TONVIK_SERVICES_DIR/openbox.log" >&2 || true
      return 1
    fi
    sleep 0.1
  done
  echo "services: Xvfb, PulseAudio or the session bus did not start" >&2
  cat "$TONVIK_SERVICES_DIR"/*.log >&2 || true
  return 1
}

# Starts the JACK server (again): a dummy backend at 48 kHz with 1024-frame periods, as
# a real sound card would clock it. Waits until it answers. It runs realtime where the
# system allows it (root, or an rtprio limit), so that a busy machine does not make its
# clients late; where jackd cannot use realtime scheduling, it is started again without.
# jackd.mode says which it got.
services_start_jack() {
  local mode log=$TONVIK_SERVICES_DIR/jackd.log
  for mode in --realtime --no-realtime; do
    local mark
    mark=$(cat "$log" 2>/dev/null | wc -l)
    jackd "$mode" -n "$JACK_DEFAULT_SERVER" -d dummy -r 48000 -p 1024 >>"$log" 2>&1 &
    echo $! >"$TONVIK_SERVICES_DIR/jackd.pid"
    echo "$mode" >"$TONVIK_SERVICES_DIR/jackd.mode"
    local i up=
    for i in $(seq 1 100); do
      [ "$(jack_wait -c 2>/dev/null)" = running ] && { up=1; break; }
      kill -0 "$(cat "$TONVIK_SERVICES_DIR/jackd.pid")" 2>/dev/null || break
      sleep 0.1
    done
    [ "$mode" = --no-realtime ] && [ -n "$up" ] && return 0
    # Realtime: its cycle thread runs with a realtime class (FIFO or RR), or it says why not.
    if [ -n "$up" ]; then
      for i in $(seq 1 50); do
        tail -n +"$((mark + 1))" "$log" | grep -q 'Cannot use real-time\|AcquireSelfRealTime error' && break
        ps -L -o cls= -p "$(cat "$TONVIK_SERVICES_DIR/jackd.pid")" | grep -qE 'FF|RR' && return 0
        sleep 0.1
      done
    fi
    echo "services: jackd could not run realtime; starting it without" >&2
    services_kill_jack
  done
  echo "services: jackd did not start" >&2
  cat "$log" >&2
  return 1
}

# Kills the JACK server as a crash would.
services_kill_jack() {
  kill -KILL "$(cat "$TONVIK_SERVICES_DIR/jackd.pid")" 2>/dev/null || true
  local i
  for i in $(seq 1 50); do
    [ "$(jack_wait -c 2>/dev/null)" = running ] || return 0
    sleep 0.1
  done
}

# Starts the sound server (again) in the folder services_start set up; returns at once.
services_start_pulse() {
  HOME="$HOME_FOR_PULSE" pulseaudio --daemonize=no --exit-idle-time=-1 --disallow-exit \
    --use-pid-file=no -n \
    --load="module-native-protocol-unix socket=$PULSE_RUNTIME_PATH/native auth-anonymous=1" \
    --load="module-null-sink sink_name=tonvik_null rate=44100 channels=2" \
    --load="module-always-sink" \
    >>"$TONVIK_SERVICES_DIR/pulse.log" 2>&1 &
  echo $! >"$TONVIK_SERVICES_DIR/pulse.pid"
}

# True once the sound server answers; it then plays to the null sink.
services_pulse_ready() {
  pactl info >/dev/null 2>&1 || return 1
  pactl set-default-sink tonvik_null >/dev/null 2>&1 || true
}

# Kills the sound server as a crash would (no goodbye to its clients).
services_kill_pulse() {
  kill -KILL "$(cat "$TONVIK_SERVICES_DIR/pulse.pid")" 2>/dev/null || true
  local i
  for i in $(seq 1 50); do
    pactl info >/dev/null 2>&1 || return 0
    sleep 0.1
  done
}

# Starts a new sound server and waits until it answers.
services_restart_pulse() {
  services_start_pulse
  local i
  for i in $(seq 1 100); do
    services_pulse_ready && return 0
    sleep 0.1
  done
  echo "services: PulseAudio did not start again" >&2
  return 1
}

services_stop() {
  [ -n "${TONVIK_SERVICES_DIR:-}" ] || return 0
  local f
  for f in "$TONVIK_SERVICES_DIR"/*.pid; do
    [ -e "$f" ] || continue
    kill "$(cat "$f")" 2>/dev/null || true
  done
  sleep 0.2
  for f in "$TONVIK_SERVICES_DIR"/*.pid; do
    [ -e "$f" ] || continue
    kill -9 "$(cat "$f")" 2>/dev/null || true
  done
  rm -rf "$TONVIK_SERVICES_DIR"
  unset TONVIK_SERVICES_DIR
  # The caller's own session bus, if it had one, is its bus again.
  if [ -n "${TONVIK_OUTER_BUS:-}" ]; then
    export DBUS_SESSION_BUS_ADDRESS=$TONVIK_OUTER_BUS
  else
    unset DBUS_SESSION_BUS_ADDRESS
  fi
  unset TONVIK_OUTER_BUS
}
