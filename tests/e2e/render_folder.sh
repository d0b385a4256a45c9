#!/usr/bin/env bash
# `tonvik --render OUTDIR/ FILE...`: three short songs (two of them of one name, from two
# folders) and a file that is no song go into a folder that does not exist yet. The folder
# is made, each song lands in it under its own name (the second of a name gets "-2"), the
# bad file is named with what is wrong with it, the exit code says one failed, and no
# temporary file is left. Then one song in each --format, told apart by its header.
# No window and no sound server: nothing to start.
set -euo pipefail

source "$(dirname "$0")/render.bash"

mkdir -p "$work/a" "$work/b"
# Half a second of one note each.
midi_file "$work/a/tune.mid" "00 90 3c 50" "$(vlq 480) 80 3c 40"
midi_file "$work/b/tune.mid" "00 90 40 50" "$(vlq 480) 80 40 40"
midi_file "$work/other.mid" "00 90 43 50" "$(vlq 480) 80 43 40"
printf 'MThd\0\0' >"$work/bad.mid"

code=0
"$bin" --render "$work/out/" --soundfont "$soundfont" \
  "$work/a/tune.mid" "$work/bad.mid" "$work/b/tune.mid" "$work/other.mid" >"$work/stdout" 2>"$work/err" || code=$?
[ "$code" -eq 1 ] || fail "exit code $code, expected 1 (one song failed)"
made=$(cd "$work/out" && ls | tr '\n' ' ')
[ "$made" = "other.flac tune-2.flac tune.flac " ] || fail "the folder holds: $made"
grep -qF "tonvik: $work/bad.mid: " "$work/err" || fail "the bad file is not named"
[ "$(wc -l <"$work/err")" -eq 1 ] || fail "more than the bad file was said"
for f in "$work"/out/*; do
  [ "$(head -c 4 "$f")" = fLaC ] || fail "$(basename "$f") is no FLAC file"
done
echo "folder: $made; said: $(cat "$work/err")"

# Every type by its header; all songs fine: exit 0.
for format in wav flac ogg opus mp3; do
  "$bin" --render "$work/$format/" --format "$format" --soundfont "$soundfont" "$work/other.mid" \
    >"$work/stdout" 2>"$work/err" || fail "--format $format failed"
  file=$work/$format/other.$format
  [ -f "$file" ] || fail "no $file"
  head4=$(head -c 4 "$file")
  case $format in
    wav) [ "$head4" = RIFF ] ;;
    flac) [ "$head4" = fLaC ] ;;
    ogg) [ "$head4" = OggS ] && head -c 64 "$file" | grep -qa vorbis ;;
    opus) [ "$head4" = OggS ] && head -c 64 "$file" | grep -qa OpusHead ;;
    # An ID3 tag, or straight away an MPEG frame's sync bits.
    mp3) [ "$(head -c 3 "$file")" = ID3 ] || [ "$(od -An -tx1 -N2 "$file" | tr -d ' ' | cut -c1-3)" = fff ] ;;
  esac || fail "$file does not start as a $format file does: $(od -An -c -N8 "$file")"
done
echo "types: wav flac ogg opus mp3 by their headers"
echo PASS
