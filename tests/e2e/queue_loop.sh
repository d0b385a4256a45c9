#!/usr/bin/env bash
# Repeat Track honours a song's loop points: with the markers loopStart at 1 s and loopEnd at
# 2 s in a song of 4 s, set through the remote (playerctl loop Track), the song once past
# 1 s stays between the two, going back to loopStart whenever it reaches loopEnd, and keeps
# playing. Read through the remote's position, polled for 6 s.
set -euo pipefail

source "$(dirname "$0")/common.bash"
needs_remote
# Repeat is stored: in a settings folder of our own.
export XDG_CONFIG_HOME=$work/config
mkdir -p "$XDG_CONFIG_HOME"

loop_start_ms=1000
loop_end_ms=2000
# How far the position read may stray from the loop: the remote's reading and the time a
# jump back takes.
slack_ms=250

# Eight notes of half a second each, the markers where the second and the third second
# begin (a marker is a meta event 06 with its text).
marker() {
  local text=$1
  printf 'ff 06 %02x %s' "${#text}" "$(printf '%s' "$text" | od -An -tx1 | tr -s ' \n' '  ')"
}
events=("00 90 3c 50")
previous=3c half=0
for note in 3e 40 41 43 45 47 48; do
  half=$(( half + 1 ))
  events+=("$(vlq 480) 80 $previous 40" "00 90 $note 50")
  [ "$half" = 2 ] && events+=("00 $(marker loopStart)")
  [ "$half" = 4 ] && events+=("00 $(marker loopEnd)")
  previous=$note
done
events+=("$(vlq 480) 80 48 40")
midi_file "$work/loop.mid" "${events[@]}"
info=$("$bin" --info "$work/loop.mid") || fail "the song cannot be read: $info"
length_ms=$(awk -F': ' '/^length_ms/ { printf "%d\n", $2 }' <<<"$info")
[ "$length_ms" -ge 3900 ] && [ "$length_ms" -le 4100 ] || fail "the song lasts $length_ms ms, not 4 s"

"$bin" --audio-driver null --soundfont "$soundfont" "$work/loop.mid" >"$work/out" 2>&1 &
pid=$!
find_tonvik_window >/dev/null
for _ in $(seq 1 100); do [ "$(pc status)" = Playing ] && break; sleep 0.05; done
[ "$(pc status)" = Playing ] || fail "the song does not play"

# Paused at the beginning while repeat is set, so that the song does not run past the loop
# before it is on.
pc pause
pc loop Track
for _ in $(seq 1 100); do [ "$(pc loop)" = Track ] && break; sleep 0.05; done
[ "$(pc loop)" = Track ] || fail "loop is $(pc loop), not Track"
pc position 0
pc play
for _ in $(seq 1 100); do [ "$(pc status)" = Playing ] && break; sleep 0.05; done

echo "positions over 6 s with loopStart at $loop_start_ms ms, loopEnd at $loop_end_ms ms"
inside=0 last=0 jumps=0 seen=""
end_ns=$(( $(date +%s%N) + 6000000000 ))
while [ "$(date +%s%N)" -lt "$end_ns" ]; do
  status=$(pc status)
  [ "$status" = Playing ] || fail "the song is $status after ${seen:-nothing} (ms)"
  now=$(pc position | awk '{ printf "%d\n", $1 * 1000 }')
  seen="$seen $now"
  if [ "$inside" = 1 ]; then
    [ "$now" -le $(( loop_end_ms + slack_ms )) ] ||
      fail "the song went on past loopEnd to $now ms; positions read:$seen"
    [ "$now" -ge $(( loop_start_ms - slack_ms )) ] ||
      fail "the song went back to $now ms, before loopStart; positions read:$seen"
    [ "$now" -lt $(( last - 500 )) ] && jumps=$(( jumps + 1 ))
  fi
  [ "$now" -ge "$loop_start_ms" ] && inside=1
  last=$now
  sleep 0.05
done
echo "  positions read:$seen"
[ "$inside" = 1 ] || fail "the song never reached loopStart"
[ "$jumps" -ge 2 ] || fail "the song went back to loopStart $jumps times in 6 s, not at every loopEnd"

kill "$pid"
wait "$pid" 2>/dev/null || true
pid=""
echo PASS
