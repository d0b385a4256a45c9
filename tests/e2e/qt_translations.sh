#!/usr/bin/env bash
# Qt's own texts follow the user's language: started without a file under LANG=de_DE.UTF-8,
# the open dialog is Qt's German "Öffnen", while the program's own texts stay English; under
# LANG=C it is "Open".
set -euo pipefail

source "$(dirname "$0")/common.bash"

export XDG_CONFIG_HOME=$work/config
# Found by the end of its title, which holds no letter beyond ASCII, then compared whole.
for lang in de_DE.UTF-8:Öffnen C:Open; do
  language=${lang%%:*} title=${lang#*:}
  LANG=$language LC_ALL="" LANGUAGE="" "$bin" --audio-driver null --new-instance >"$work/out" 2>&1 &
  pid=$!
  dialog=""
  for _ in $(seq 1 100); do
    dialog=$(xdotool search --onlyvisible --name "${title: -4}\$" 2>/dev/null | head -1 || true)
    [ -n "$dialog" ] && break
    sleep 0.05
  done
  [ -n "$dialog" ] || fail "under LANG=$language no open dialog came up"
  [ "$(xdotool getwindowname "$dialog")" = "$title" ] || fail "under LANG=$language the open dialog is $(xdotool getwindowname "$dialog")"
  xdotool windowactivate --sync "$dialog" 2>/dev/null || xdotool windowfocus "$dialog"
  xdotool key Escape
  # Cancelled: the panel is up, empty, with its English name.
  find_tonvik_window >/dev/null
  kill "$pid"
  wait "$pid" 2>/dev/null || true
  pid=""
done
echo PASS
