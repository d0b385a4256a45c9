#!/usr/bin/env bash
# A playlist that names its folders over and over queues each of their files once, and the
# player answers its remote while such a playlist is read: 2,000 lines naming a folder of
# three songs, then 2,000 naming a folder of 1,000. The first song plays, Next goes through
# the three and on to the large folder's first song (not round the small folder again).
# A playlist of 3,000 missing files before one song, handed over by a second start, plays
# that song and says what it passed over in one line.
set -euo pipefail

source "$(dirname "$0")/common.bash"
needs_remote
run=("$bin" --audio-driver null --soundfont "$soundfont")
export XDG_CONFIG_HOME=$work/config
mkdir -p "$XDG_CONFIG_HOME"

playing() { pc metadata xesam:url; }
can_go() { echo "next $(prop CanGoNext) previous $(prop CanGoPrevious)"; }

few=$work/few
big=$work/big
mkdir -p "$few" "$big"
midi_file "$work/long.mid" "00 90 3c 50" "$(vlq 57600)" 80 3c 40
for i in 1 2 3; do cp "$work/long.mid" "$few/$i.mid"; done
for i in $(seq -w 1 1000); do cp "$work/long.mid" "$big/$i.mid"; done
{
  for _ in $(seq 1 2000); do printf 'few\n'; done
  for _ in $(seq 1 2000); do printf 'big\n'; done
} >"$work/folders.m3u"

"${run[@]}" "$work/folders.m3u" >"$work/out" 2>&1 &
pid=$!
find_tonvik_window >/dev/null

echo "the first song plays and the remote answers"
wait_for "the first song" "file://$few/1.mid" playing
wait_for "status" Playing pc status

echo "each file once: after the small folder comes the large one"
pc next
wait_for "the second song" "file://$few/2.mid" playing
pc next
wait_for "the third song" "file://$few/3.mid" playing
pc next
wait_for "the song after the small folder" "file://$big/0001.mid" playing
wait_for "where the song can go" "next true previous true" can_go
grep -q 'skipped' "$work/out" && fail "entries were passed over: $(grep skipped "$work/out")"

echo "many missing entries: one line"
for i in $(seq 1 3000); do printf 'gone %d.mid\n' "$i"; done >"$work/missing.m3u"
printf '%s\n' "$few/2.mid" >>"$work/missing.m3u"
code=0
timeout 20 "${run[@]}" "$work/missing.m3u" >"$work/second.out" 2>&1 || code=$?
[ "$code" -eq 0 ] || fail "the second start ended with $code: $(cat "$work/second.out")"
wait_for "the playlist's one song" "file://$few/2.mid" playing
lines=$(grep -c 'gone ' "$work/out" || true)
[ "$lines" = 1 ] || fail "$lines lines on stderr for the missing entries"
grep -q "^tonvik: 3,000 entries skipped; first: $work/gone 1.mid: " "$work/out" ||
  fail "no summary line: $(grep 'gone ' "$work/out" | head -3)"
windows=$(xdotool search --onlyvisible --name '^Tonvik$' 2>/dev/null | wc -l)
[ "$windows" = 1 ] || fail "$windows windows titled Tonvik: an error box came up"

kill "$pid"
wait "$pid" 2>/dev/null || true
pid=""
echo PASS
