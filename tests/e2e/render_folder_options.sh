#!/usr/bin/env bash
# `tonvik --render OUTDIR/` takes every option a single render takes: for each, the song
# rendered into a folder is the same file, byte for byte, as the song rendered alone with
# that option, and not the file the song makes without it. --normalize's loudness line
# names the song.
# No window and no sound server: nothing to start.
set -euo pipefail

source "$(dirname "$0")/render.bash"

# Half a second of two notes, on channels 1 and 2.
song=$work/tune.mid
midi_file "$song" "00 90 3c 50" "00 91 43 50" "$(vlq 480) 80 3c 40" "00 81 43 40"

"$bin" --render "$work/plain.wav" --soundfont "$soundfont" "$song" >/dev/null 2>"$work/err" \
  || fail "the plain render failed"

cases=(
  "--tempo 1.5"
  "--transpose 2"
  "--mute 2"
  "--solo 1"
  "--gain -6"
  "--normalize"
  "--loops 1"
  "--fade 0.3"
)
n=0
for options in "${cases[@]}"; do
  n=$((n + 1))
  # shellcheck disable=SC2086 # each case is a list of words
  "$bin" --render "$work/one-$n.wav" --soundfont "$soundfont" $options "$song" \
    >"$work/one-out" 2>"$work/err" || fail "$options: the single render failed"
  # shellcheck disable=SC2086
  "$bin" --render "$work/dir-$n/" --format wav --soundfont "$soundfont" $options "$song" \
    >"$work/dir-out" 2>"$work/err" || fail "$options: the folder render failed"
  folder_file=$work/dir-$n/tune.wav
  [ -f "$folder_file" ] || fail "$options: no $folder_file"
  cmp -s "$work/one-$n.wav" "$work/plain.wav" && fail "$options: the single render did not change the sound"
  cmp -s "$folder_file" "$work/one-$n.wav" || fail "$options: the folder's file is not the single render's"
  if [ "$options" = --normalize ]; then
    grep -q "^loudness: " "$work/one-out" || fail "--normalize: the single render said: $(cat "$work/one-out")"
    grep -qF "$song: $(cat "$work/one-out")" "$work/dir-out" \
      || fail "--normalize: the folder render said: $(cat "$work/dir-out")"
  fi
  echo "$options: the folder's file is the single render's"
done
echo PASS
