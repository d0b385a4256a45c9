#!/usr/bin/env bash
# A SoundFont chosen in Settings that has gone away (a missing file, a named pipe, a folder)
# does not keep the player from starting: it plays with the default SoundFont, says once on
# stderr which one could not be used, and keeps the stored value until the user chooses
# another.
set -euo pipefail

source "$(dirname "$0")/common.bash"
[ -n "${DBUS_SESSION_BUS_ADDRESS:-}" ] || fail "no session bus (start the services)"
export XDG_CONFIG_HOME=$work/config
mkdir -p "$XDG_CONFIG_HOME/Velmora" "$work/folder.sf2"
mkfifo "$work/pipe.sf2"

for stored in "$work/gone.sf2" "$work/pipe.sf2" "$work/folder.sf2"; do
  printf '[General]\nMixer=/usr/bin/true\nSoundFont=%s\n' "$stored" >"$XDG_CONFIG_HOME/Velmora/Tonvik.conf"
  cp "$XDG_CONFIG_HOME/Velmora/Tonvik.conf" "$work/before.conf"
  "$bin" --audio-driver null --new-instance "$song" >"$work/out" 2>&1 &
  pid=$!
  for _ in $(seq 1 100); do [ "$(pc status)" = Playing ] && break; sleep 0.05; done
  [ "$(pc status)" = Playing ] || fail "with $stored stored, the player does not play"
  window=$(find_tonvik_window)
  [ "$(window_size "$window")" = 389x149 ] || fail "with $stored stored, no main window"
  said=$(grep -c "SoundFont chosen in Settings cannot be used" "$work/out" || true)
  [ "$said" = 1 ] || fail "with $stored stored, the problem was said $said times"
  kill "$pid"
  wait "$pid" 2>/dev/null || true
  pid=""
  grep -q "^SoundFont=$stored\$" "$XDG_CONFIG_HOME/Velmora/Tonvik.conf" ||
    fail "the stored SoundFont was changed: $(cat "$XDG_CONFIG_HOME/Velmora/Tonvik.conf")"
  echo "stored $(basename "$stored"): plays with the default, said once, kept"
done
echo PASS
