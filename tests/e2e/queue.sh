#!/usr/bin/env bash
# The play queue of the real program, driven from outside as a desktop drives it: a folder
# plays its MIDI files in natural order (no subfolders, other files left out, a file known
# by its first bytes let in) and goes on to the next song by itself when one ends; the
# remote's Next and Previous move through it, CanGoNext and CanGoPrevious say whether there
# is somewhere to go, Previous late in a song goes back to its start; LoopStatus and Shuffle
# are written and read back, and announced. N, L and R on the window do Next, repeat and
# shuffle, and the panel's context menu has Next too. OpenUri of a folder queues it. A
# playlist handed over by a second start replaces the queue: its good entries play, a
# missing and a broken one are passed over with one line each on the running player's
# stderr and no error box; --enqueue adds to the queue. One file given alone stops at its
# end, and Next steps on through its folder. Repeat and shuffle are stored and come back
# after a restart.
set -euo pipefail

source "$(dirname "$0")/common.bash"
needs_remote
run=("$bin" --audio-driver null --soundfont "$soundfont")
# Repeat and shuffle are stored: in a settings folder of our own.
export XDG_CONFIG_HOME=$work/config
mkdir -p "$XDG_CONFIG_HOME"

can_go() { echo "next $(prop CanGoNext) previous $(prop CanGoPrevious)"; }
# The file URL the remote reports for a path: every byte but letters, digits and / . _ ~ -
# percent-encoded.
url() {
  local LC_ALL=C path=$1 out="" c i
  for (( i = 0; i < ${#path}; i++ )); do
    c=${path:i:1}
    case $c in
      [A-Za-z0-9/._~-]) out+=$c ;;
      *) printf -v c '%%%02X' "'$c"; out+=$c ;;
    esac
  done
  printf 'file://%s\n' "$out"
}
playing() { pc metadata xesam:url; }

# A song of one note lasting ms milliseconds.
song_of() { midi_file "$1" "00 90 3c 50" "$(vlq $(( $2 * 960 / 1000 )))" 80 3c 40; }

# The folder: a 2 s song first, then long ones, names that sort differently as text, an
# upper-case ending, a MIDI file known only by its bytes; beside them a text file and a
# subfolder whose song is not queued.
album=$work/album
mkdir -p "$album/sub"
song_of "$album/2 a.mid" 2000
song_of "$album/3 b.mid" 60000
song_of "$album/10 c.mid" 60000
song_of "$album/11 d.MID" 60000
song_of "$album/12 e.dat" 60000
song_of "$album/sub/1 z.mid" 60000
printf 'liner notes\n' >"$album/0 notes.txt"

dbus-monitor --session "type='signal',interface='org.freedesktop.DBus.Properties',member='PropertiesChanged'" \
  >"$work/signals" 2>&1 &
bg_started $!

"${run[@]}" "$album" >"$work/out" 2>&1 &
pid=$!
window=$(find_tonvik_window)

echo "a folder: its first song in natural order, then the next by itself"
wait_for "the first song" "$(url "$album/2 a.mid")" playing
wait_for "status" Playing pc status
trackid=$(pc metadata mpris:trackid)
wait_for "where the first song can go" "next true previous false" can_go
wait_for "the song after the first ended" "$(url "$album/3 b.mid")" playing
wait_for "status after the first song ended" Playing pc status
[ "$(pc metadata mpris:trackid)" != "$trackid" ] || fail "the track id did not change"
wait_for "where the second song can go" "next true previous true" can_go

echo "Next and Previous"
pc next
wait_for "the song after Next" "$(url "$album/10 c.mid")" playing
pc previous
wait_for "the song after an early Previous" "$(url "$album/3 b.mid")" playing
pc position 10
for _ in $(seq 1 100); do [ "$(position_ms)" -ge 9000 ] && break; sleep 0.05; done
[ "$(position_ms)" -ge 9000 ] || fail "a seek to 10 s left the song at $(position_ms) ms"
pc previous
for _ in $(seq 1 100); do [ "$(position_ms)" -lt 2000 ] && break; sleep 0.05; done
[ "$(position_ms)" -lt 2000 ] || fail "a late Previous left the song at $(position_ms) ms"
[ "$(playing)" = "$(url "$album/3 b.mid")" ] || fail "a late Previous changed the song: $(playing)"
pc next
wait_for "the third song" "$(url "$album/10 c.mid")" playing
pc next
wait_for "the fourth song" "$(url "$album/11 d.MID")" playing
pc next
wait_for "the last song" "$(url "$album/12 e.dat")" playing
wait_for "where the last song can go" "next false previous true" can_go
pc next
sleep 0.3
[ "$(playing)" = "$(url "$album/12 e.dat")" ] || fail "Next after the last song went to $(playing)"
grep -q 'skipped' "$work/out" && fail "songs were passed over: $(grep skipped "$work/out")"

echo "LoopStatus and Shuffle"
pc loop Playlist
wait_for "loop after setting Playlist" Playlist pc loop
wait_for "where the last song can go with repeat" "next true previous true" can_go
pc next
wait_for "the song after the last with repeat" "$(url "$album/2 a.mid")" playing
pc loop Track
wait_for "loop after setting Track" Track pc loop
pc loop None
wait_for "loop after setting None" None pc loop
pc shuffle on
wait_for "shuffle after setting it on" On pc shuffle
pc shuffle off
wait_for "shuffle after setting it off" Off pc shuffle

echo "keys: N next, L repeat, R shuffle"
pc open "$(url "$album")"
wait_for "the first song after OpenUri of the folder" "$(url "$album/2 a.mid")" playing
xdotool windowactivate --sync "$window" 2>/dev/null || xdotool windowfocus "$window"
xdotool key n
wait_for "the song after N" "$(url "$album/3 b.mid")" playing
xdotool key l
wait_for "loop after L" Track pc loop
xdotool key l
wait_for "loop after L twice" Playlist pc loop
xdotool key l
wait_for "loop after L three times" None pc loop
xdotool key r
wait_for "shuffle after R" On pc shuffle
xdotool key r
wait_for "shuffle after R twice" Off pc shuffle

echo "the context menu: a right-click on the panel, then its Next"
xdotool mousemove --window "$window" 100 50 click 3
menu=""
for _ in $(seq 1 100); do
  menu=$(xdotool search --onlyvisible --pid "$pid" 2>/dev/null | grep -vx "$window" | head -1 || true)
  [ -n "$menu" ] && break
  sleep 0.05
done
[ -n "$menu" ] || fail "no menu after a right-click on the panel"
# Down from the top: Open, Open Folder, Recent Files, Play, Pause, Stop, Next. The entries
# below Next grow; the first group stays as users know it.
xdotool key Down Down Down Down Down Down Down Return
wait_for "the song after the menu's Next" "$(url "$album/10 c.mid")" playing

echo "a playlist handed over by a second start"
lists=$work/lists
mkdir -p "$lists/sub dir"
song_of "$lists/sub dir/sång ünï.mid" 2000
printf 'not a MIDI file\n' >"$lists/broken.mid"
{
  printf '#EXTM3U\n'
  printf '# songs for the road\n'
  printf '#EXTINF:1,Gone\nmissing.mid\n'
  printf '#EXTINF:2,Sång\r\nsub dir/sång ünï.mid\r\n'
  printf '\nbroken.mid\n'
  printf '%s\n' "$(url "$album/10 c.mid")"
} >"$lists/list.m3u8"
code=0
(cd "$album" && timeout 20 "${run[@]}" ../lists/list.m3u8) >"$work/second.out" 2>&1 || code=$?
[ "$code" -eq 0 ] || fail "the second start ended with $code: $(cat "$work/second.out")"
wait_for "the playlist's first good song" "$(url "$lists/sub dir/sång ünï.mid")" playing
wait_for "the playlist's song after the broken one" "$(url "$album/10 c.mid")" playing
wait_for "where the playlist's last song can go" "next false previous true" can_go
for entry in missing.mid broken.mid; do
  lines=$(grep -c "^tonvik: $lists/$entry: .* (skipped)\$" "$work/out" || true)
  [ "$lines" = 1 ] || fail "$lines lines on stderr for $entry"
done
windows=$(xdotool search --onlyvisible --name '^Tonvik$' 2>/dev/null | wc -l)
[ "$windows" = 1 ] || fail "$windows windows titled Tonvik: an error box came up"

echo "--enqueue adds to the queue"
code=0
(cd "$album" && timeout 20 "${run[@]}" --enqueue "11 d.MID") >"$work/second.out" 2>&1 || code=$?
[ "$code" -eq 0 ] || fail "the start with --enqueue ended with $code: $(cat "$work/second.out")"
wait_for "where the song can go after --enqueue" "next true previous true" can_go
[ "$(playing)" = "$(url "$album/10 c.mid")" ] || fail "--enqueue changed the song: $(playing)"
pc next
wait_for "the song added with --enqueue" "$(url "$album/11 d.MID")" playing

echo "one file alone: it ends, and Next steps on through its folder"
code=0
(cd "$lists" && timeout 20 "${run[@]}" "../album/2 a.mid") >"$work/second.out" 2>&1 || code=$?
[ "$code" -eq 0 ] || fail "the start with one file ended with $code: $(cat "$work/second.out")"
wait_for "the file alone" "$(url "$album/2 a.mid")" playing
wait_for "where the file alone can go" "next true previous false" can_go
wait_for "status after the file alone ended" Stopped pc status
[ "$(playing)" = "$(url "$album/2 a.mid")" ] || fail "the file alone went on to $(playing)"
pc next
wait_for "the folder's next file" "$(url "$album/3 b.mid")" playing
wait_for "status after Next" Playing pc status

echo "every change was announced"
for name in CanGoNext CanGoPrevious LoopStatus Shuffle mpris:trackid; do
  grep -q "\"$name\"" "$work/signals" || fail "no PropertiesChanged with $name"
done

echo "repeat and shuffle come back after a restart"
pc loop Playlist
pc shuffle on
wait_for "loop before the restart" Playlist pc loop
wait_for "shuffle before the restart" On pc shuffle
dbus-send --session --print-reply --dest=org.mpris.MediaPlayer2.tonvik /org/mpris/MediaPlayer2 \
  org.mpris.MediaPlayer2.Quit >/dev/null
expect_exit 0 Quit
grep -q '^Repeat=.*Playlist' "$XDG_CONFIG_HOME/Velmora/Tonvik.conf" || fail "Repeat was not stored"
grep -q '^Shuffle=.*true' "$XDG_CONFIG_HOME/Velmora/Tonvik.conf" || fail "Shuffle was not stored"
"${run[@]}" "$album" >"$work/out" 2>&1 &
pid=$!
find_tonvik_window >/dev/null
wait_for "status after the restart" Playing pc status
wait_for "loop after the restart" Playlist pc loop
wait_for "shuffle after the restart" On pc shuffle
kill "$pid"
wait "$pid" 2>/dev/null || true
pid=""
echo PASS
