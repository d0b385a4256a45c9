#!/usr/bin/env bash
# The real program as the desktop's media controls see it, over the private session bus,
# driven by a real client (playerctl): status, metadata and position read back what the
# panel shows; play-pause, stop, seeks and open do what the buttons do; an unreadable file
# opened from outside gets the window's error box while the caller has its answer at once,
# and the song that plays goes on.
# One player a session: a second `tonvik FILE` (started from another folder, with a
# relative path) hands FILE over and ends with 0, also when FILE cannot be read (the box
# comes up in the running player); --new-instance starts a player of its
# own under an instance name; without a session bus every start is its own player. Quit
# ends a player with 0.
set -euo pipefail

source "$(dirname "$0")/common.bash"
needs_remote
run=("$bin" --audio-driver null --soundfont "$soundfont")

others=()
stop_others() {
  local p
  for p in "${others[@]}"; do kill "$p" 2>/dev/null && wait "$p" 2>/dev/null || true; done
}
extra_cleanup=stop_others

# Passes when low <= value <= high.
expect_between() {
  local what=$1 value=$2 low=$3 high=$4
  [ "$value" -ge "$low" ] && [ "$value" -le "$high" ] || fail "$what is $value, expected $low..$high"
}
# The time now, in milliseconds.
now_ms() { date +%s%3N; }
# Passes when the position has moved on from `from` ms since `since` (a now_ms), and by no
# more than the wall clock since then allows: a busy machine may take longer over a sleep,
# so the bound is the time that really went by, not the time slept.
expect_played_on() {
  local what=$1 from=$2 since=$3 position elapsed
  position=$(position_ms)
  elapsed=$(( $(now_ms) - since ))
  expect_between "$what" "$position" $((from + 1)) $((from + elapsed + 300))
}

# The one visible window titled Tonvik that is not the main window: an error box.
find_box() {
  local w
  for _ in $(seq 1 100); do
    for w in $(xdotool search --onlyvisible --name '^Tonvik$' 2>/dev/null || true); do
      [ "$(window_size "$w")" != 389x149 ] && { echo "$w"; return 0; }
    done
    sleep 0.05
  done
  return 1
}
# How many error boxes are up now.
count_boxes() {
  local w n=0
  for w in $(xdotool search --onlyvisible --name '^Tonvik$' 2>/dev/null || true); do
    [ "$(window_size "$w")" != 389x149 ] && n=$((n + 1))
  done
  echo "$n"
}
bus_call() {
  local dest=$1 method=$2
  dbus-send --session --print-reply --dest="$dest" /org/mpris/MediaPlayer2 "$method" >/dev/null
}

# Songs under names with blanks, in a folder of their own.
first="$work/The Entertainer.mid"
second="$work/Second Song.mid"
third="$work/Third Song.mid"
ln -s "$(realpath "$song")" "$first"
ln -s "$(realpath "$(dirname "$song")/bach_846.mid")" "$second"
ln -s "$(realpath "$(dirname "$song")/bach_847.mid")" "$third"
url() { printf 'file://%s\n' "${1// /%20}"; }
printf 'not a MIDI file\n' >"$work/broken.mid"

"${run[@]}" "$first" >"$work/out" 2>&1 &
pid=$!
find_tonvik_window >/dev/null

echo "status and metadata of the song given on the command line"
wait_for "status" Playing pc status
[ "$(pc metadata xesam:url)" = "$(url "$first")" ] || fail "url: $(pc metadata xesam:url)"
[ -n "$(pc metadata xesam:title)" ] || fail "no title"
info_ms=$("$bin" --info "$first" | awk -F': ' '/^length_ms/ { printf "%d\n", $2 }')
length_us=$(pc metadata mpris:length)
expect_between "mpris:length" "$length_us" $(( (info_ms - 2) * 1000 )) $(( (info_ms + 1) * 1000 ))
trackid=$(pc metadata mpris:trackid)
[ -n "$trackid" ] || fail "no track id"

echo "position moves while playing"
t0=$(now_ms)
p0=$(position_ms)
sleep 1.5
expect_played_on "position after 1.5 s" "$p0" "$t0"

echo "play-pause pauses: the position stands still"
pc play-pause
wait_for "status after play-pause" Paused pc status
p1=$(position_ms)
sleep 1
p2=$(position_ms)
[ "$p1" = "$p2" ] || fail "paused position moved from $p1 to $p2"

echo "seeks: a paused song stays paused at the new place"
pc position 60
wait_for "position after SetPosition while paused" 60000 position_ms
[ "$(pc status)" = Paused ] || fail "a seek ended the pause"
pc position 10+
wait_for "position after a 10 s seek forward" 70000 position_ms
pc position 5-
wait_for "position after a 5 s seek back" 65000 position_ms

echo "play-pause plays on from there"
t0=$(now_ms)
pc play-pause
wait_for "status after the second play-pause" Playing pc status
sleep 1
expect_played_on "position playing on" 65000 "$t0"
t0=$(now_ms)
pc position 20
sleep 0.3
expect_played_on "position after SetPosition while playing" 20000 "$t0"

echo "stop: position 0 as on the panel, a seek does not move it, play starts at the beginning"
pc stop
wait_for "status after stop" Stopped pc status
[ "$(position_ms)" = 0 ] || fail "stopped position is $(position_ms)"
pc position 30
sleep 0.3
[ "$(pc status)" = Stopped ] || fail "a seek started a stopped song"
t0=$(now_ms)
pc play
wait_for "status after play" Playing pc status
position=$(position_ms)
expect_between "position after play" "$position" 0 $(( $(now_ms) - t0 + 300 ))

echo "open: another song plays, with new metadata"
pc open "$(url "$second")"
wait_for "url after open" "$(url "$second")" pc metadata xesam:url
wait_for "status after open" Playing pc status
[ "$(pc metadata mpris:trackid)" != "$trackid" ] || fail "the track id did not change"

echo "open of an unreadable file: the error box, the caller is answered at once, the song plays on"
start_ns=$(date +%s%N)
pc open "$(url "$work/broken.mid")"
elapsed_ms=$(( ($(date +%s%N) - start_ns) / 1000000 ))
[ "$elapsed_ms" -lt 3000 ] || fail "open of an unreadable file took $elapsed_ms ms to answer"
box=$(find_box) || fail "no error box for the unreadable file"
wait_for "status with the box up" Playing pc status
wait_for "the song in place with the box up" "$(url "$second")" pc metadata xesam:url
xdotool windowfocus "$box" 2>/dev/null || true
xdotool key Return
for _ in $(seq 1 100); do find_box >/dev/null 2>&1 || break; sleep 0.05; done
kill -0 "$pid" 2>/dev/null || fail "the player ended after the box"
pc open "$(url "$second")"
wait_for "status after opening a good file again" Playing pc status

echo "OpenUri of what is no local file: an error for the caller, the song plays on"
# The error's name, or "ok" for an answer without one.
open_answer() {
  local err
  if err=$(dbus-send --session --print-reply --dest=org.mpris.MediaPlayer2.tonvik /org/mpris/MediaPlayer2 \
    org.mpris.MediaPlayer2.Player.OpenUri "string:$1" 2>&1 >/dev/null); then
    echo ok
  else
    sed -n 's/^Error \([^:]*\):.*/\1/p' <<<"$err"
  fi
}
while IFS='|' read -r uri expected; do
  answer=$(open_answer "$uri")
  [ "$answer" = "org.freedesktop.DBus.Error.$expected" ] || fail "OpenUri '$uri' answered '$answer', expected $expected"
done <<CASES
http://example.org/song.mid|NotSupported
|InvalidArgs
::::|InvalidArgs
Second Song.mid|InvalidArgs
$second|InvalidArgs
CASES
[ "$(pc metadata xesam:url)" = "$(url "$second")" ] || fail "a refused OpenUri changed the song"

echo "properties: a Rate that is no number is ignored, a Volume that is no number is refused"
wait_for "Rate before" 1 prop Rate
set_prop Rate nan || true
# Commands run in the order they came: once the next one shows, the one before has run.
set_prop Volume 0.5
wait_for "Volume after setting it" 0.5 prop Volume
[ "$(prop Rate)" = 1 ] || fail "Rate NaN became $(prop Rate)"
echo "properties set with a value of the wrong type or none they take: InvalidArgs, nothing changes"
before=$(for p in Volume Rate Shuffle LoopStatus; do prop "$p"; done)
while IFS='|' read -r name value; do
  answer=$(dbus-send --session --print-reply --dest=org.mpris.MediaPlayer2.tonvik /org/mpris/MediaPlayer2 \
    org.freedesktop.DBus.Properties.Set string:org.mpris.MediaPlayer2.Player "string:$name" "variant:$value" \
    2>&1 >/dev/null | sed -n 's/^Error \([^:]*\):.*/\1/p' || true)
  [ "$answer" = org.freedesktop.DBus.Error.InvalidArgs ] || fail "$name set to $value answered '$answer'"
done <<CASES
Volume|string:loud
Rate|string:fast
Shuffle|string:yes
LoopStatus|int32:1
LoopStatus|string:Sometimes
CASES
[ "$(prop Volume)" = 0.5 ] || fail "a refused Volume changed it to $(prop Volume)"
# Commands run in the order they came: once the next one shows, any before have run.
set_prop Volume 0.75
wait_for "Volume after setting it again" 0.75 prop Volume
after=$(for p in Volume Rate Shuffle LoopStatus; do prop "$p"; done)
[ "$(sed 1d <<<"$after")" = "$(sed 1d <<<"$before")" ] || fail "refused values changed: $before / $after"
set_prop Volume 1

echo "a flood of failing opens: every caller answered at once, one box at a time"
start_ns=$(date +%s%N)
for _ in $(seq 1 50); do
  dbus-send --session --print-reply --reply-timeout=1000 --dest=org.mpris.MediaPlayer2.tonvik \
    /org/mpris/MediaPlayer2 org.mpris.MediaPlayer2.Player.OpenUri string:"$(url "$work/broken.mid")" \
    >/dev/null 2>&1 || fail "an OpenUri of the flood got no answer within a second"
done
elapsed_ms=$(( ($(date +%s%N) - start_ns) / 1000000 ))
echo "  50 failing opens answered in $elapsed_ms ms"
box=$(find_box) || fail "no error box after the flood"
boxes=$(count_boxes)
[ "$boxes" -eq 1 ] || fail "$boxes error boxes are up after the flood"
# With a box up, the next error goes to stderr: the one of a missing file names it.
pc open "$(url "$work/Missing Song.mid")"
wait_for "the missing file's error" 1 grep -c "^tonvik: $work/Missing Song.mid: " "$work/out"
wait_for "status with the box up" Playing pc status
xdotool windowfocus "$box" 2>/dev/null || true
xdotool key Return
for _ in $(seq 1 100); do find_box >/dev/null 2>&1 || break; sleep 0.05; done
sleep 0.3
[ "$(count_boxes)" -eq 0 ] || fail "another box came up after the first was closed"
kill -0 "$pid" 2>/dev/null || fail "the player ended after the flood"

echo "a second start hands its file over and ends with 0"
start_ns=$(date +%s%N)
code=0
(cd "$work" && timeout 20 "${run[@]}" "$(basename "$third")") >"$work/second.out" 2>&1 || code=$?
elapsed_ms=$(( ($(date +%s%N) - start_ns) / 1000000 ))
[ "$code" -eq 0 ] || fail "the second start ended with $code: $(cat "$work/second.out")"
echo "  hand-over took $elapsed_ms ms"
wait_for "url after the hand-over" "$(url "$third")" pc metadata xesam:url
wait_for "status after the hand-over" Playing pc status
kill -0 "$pid" 2>/dev/null || fail "the first player ended"
[ "$(playerctl -l 2>/dev/null | grep -c '^tonvik')" = 1 ] || fail "players: $(playerctl -l 2>/dev/null | tr '\n' ' ')"

echo "a second start with an unreadable file: the running player's error box, and 0"
code=0
(cd "$work" && timeout 20 "${run[@]}" broken.mid) >"$work/second.out" 2>&1 || code=$?
[ "$code" -eq 0 ] || fail "the second start ended with $code: $(cat "$work/second.out")"
box=$(find_box) || fail "no error box in the running player"
wait_for "status with the box up" Playing pc status
wait_for "the song in place with the box up" "$(url "$third")" pc metadata xesam:url
xdotool windowfocus "$box" 2>/dev/null || true
xdotool key Return
for _ in $(seq 1 100); do find_box >/dev/null 2>&1 || break; sleep 0.05; done
pc open "$(url "$third")"
wait_for "url after opening the third song again" "$(url "$third")" pc metadata xesam:url

echo "--new-instance: a player of its own"
"${run[@]}" --new-instance "$first" >"$work/new.out" 2>&1 &
newpid=$!
others+=("$newpid")
wait_for "the new player's status" Playing playerctl -p "tonvik.instance$newpid" status
[ "$(playerctl -p "tonvik.instance$newpid" metadata xesam:url)" = "$(url "$first")" ] || fail "the new player's url"
[ "$(pc metadata xesam:url)" = "$(url "$third")" ] || fail "the first player's song changed"
bus_call "org.mpris.MediaPlayer2.tonvik.instance$newpid" org.mpris.MediaPlayer2.Quit
code=0
for _ in $(seq 1 100); do kill -0 "$newpid" 2>/dev/null || break; sleep 0.05; done
kill -0 "$newpid" 2>/dev/null && fail "Quit did not end the new player"
wait "$newpid" || code=$?
others=()
[ "$code" -eq 0 ] || fail "Quit: exit code $code"

echo "without a session bus every start is a player of its own"
for n in 1 2; do
  DBUS_SESSION_BUS_ADDRESS="unix:path=$work/no-bus" "${run[@]}" "$second" >"$work/nobus$n.out" 2>&1 &
  others+=("$!")
done
sleep 3
for p in "${others[@]}"; do kill -0 "$p" 2>/dev/null || fail "a start without a bus ended"; done
[ "$(pc metadata xesam:url)" = "$(url "$third")" ] || fail "a start without a bus reached the first player"
stop_others
others=()

echo "Quit ends the first player with 0"
bus_call org.mpris.MediaPlayer2.tonvik org.mpris.MediaPlayer2.Quit
expect_exit 0 Quit
echo "PASS"
