#!/usr/bin/env bash
# A render stopped by SIGINT (Ctrl+C) or SIGTERM leaves no temporary file behind and ends by
# that signal (exit status 128 + its number): a single file and a folder of songs, each
# signalled once its temporary file exists.
# No window and no sound server: nothing to start.
set -euo pipefail

source "$(dirname "$0")/render.bash"
pid=
trap '[ -n "$pid" ] && kill -KILL "$pid" 2>/dev/null; rm -rf "$work"' EXIT
# Job control: a background job of a script otherwise starts with SIGINT ignored.
set -m

# A note, then ten hours of the song's time: far longer than the test waits.
midi_file "$work/long.mid" "00 90 3c 50" "$(vlq 960) 80 3c 40" "$(vlq $((960 * 36000))) 90 3c 00"
midi_file "$work/long2.mid" "00 90 40 50" "$(vlq 960) 80 40 40" "$(vlq $((960 * 36000))) 90 40 00"

# interrupt SIGNAL OUTFOLDER ARGS...: starts the render, waits for its temporary file, sends
# the signal and checks how it ended and what it left.
interrupt() {
  local signal=$1 folder=$2 code=0 number
  shift 2
  mkdir -p "$folder"
  "$bin" --soundfont "$soundfont" "$@" >/dev/null 2>"$work/err" &
  pid=$!
  until compgen -G "$folder/*.tmp-*" >/dev/null; do
    kill -0 "$pid" 2>/dev/null || fail "$signal: the render ended before its temporary file was seen"
    sleep 0.05
  done
  kill -s "$signal" "$pid"
  wait "$pid" || code=$?
  pid=
  number=$(kill -l "$signal")
  [ "$code" -eq $((128 + number)) ] || fail "$signal: exit status $code, expected $((128 + number))"
  left=$(cd "$folder" && ls -A)
  [ -z "$left" ] || fail "$signal: left behind: $left"
  echo "$signal: exit status $code, nothing left in $folder"
}

interrupt INT "$work/one" --render "$work/one/out.flac" "$work/long.mid"
interrupt TERM "$work/mp3" --render "$work/mp3/out.mp3" "$work/long.mid"
interrupt TERM "$work/folder" --render "$work/folder/" --format ogg "$work/long.mid" "$work/long2.mid"
echo PASS
