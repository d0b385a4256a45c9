#!/usr/bin/env bash
# Mistakes on the command line are said on stderr before any window opens, with exit code 2;
# without a display the program says so and ends with exit code 1 (no abort, no core dump);
# -h and -v are the short forms of --help and --version. A file name that is not UTF-8 is
# read, rendered and played, from a folder, as a folder's neighbour and handed over.
set -euo pipefail

source "$(dirname "$0")/common.bash"

# Runs the program with the arguments; sets code and out (stdout and stderr together).
run() {
  code=0
  out=$(timeout 20 "$@" 2>&1) || code=$?
}

# expect CODE "MESSAGE" ARGS...: the exit code, the message on the output and no window.
expect() {
  local expected=$1 message=$2
  shift 2
  run "$bin" "$@"
  [ "$code" -eq "$expected" ] || fail "tonvik $*: exit code $code, expected $expected; said: $out"
  grep -qF -- "$message" <<<"$out" || fail "tonvik $*: said \"$out\", not \"$message\""
  if xdotool search --name '^Tonvik$' >/dev/null 2>&1; then fail "tonvik $*: a window opened"; fi
}

expect 2 "tonvik: Unknown audio driver 'foo': it is one of pulseaudio, alsa, sdl2, jack, null" --audio-driver foo "$song"
expect 2 "tonvik: The SoundFont /nonexistent.sf2 does not exist" --soundfont /nonexistent.sf2 "$song"
expect 2 "tonvik: The SoundFont $work is not a file" --soundfont "$work" "$song"
printf 'RIFF\x04\x00\x00\x00WAVE' >"$work/sound.wav"
expect 2 "is not a SoundFont or DLS bank (.sf2, .sf3 or .dls)" --soundfont="$work/sound.wav" "$song"
mkfifo "$work/pipe.sf2"
expect 2 "tonvik: The SoundFont $work/pipe.sf2 is not a file" --soundfont "$work/pipe.sf2" "$song"
# A render's bad channel list is refused before anything is written.
expect 2 "tonvik: --mute needs channel numbers from 1 to 16 separated by commas, not \"1,17\"" \
  --render "$work/out.wav" --mute 1,17 "$song"
[ ! -e "$work/out.wav" ] || fail "a refused render wrote a file"
# Several songs for one file, and a file whose type the name does not tell: refused the same
# way, nothing written.
expect 2 "tonvik: --render $work/out.wav takes one MIDI file, not 2; to render several, give a folder: --render OUTDIR/" \
  --render "$work/out.wav" "$song" "$song"
expect 2 "tonvik: Cannot tell the sound format from the name $work/out.aiff: it must end in one of .wav" \
  --render "$work/out.aiff" "$song"
[ ! -e "$work/out.wav" ] && [ ! -e "$work/out.aiff" ] || fail "a refused render wrote a file"
# --info and --lyrics take every file, each under its name.
cp "$song" "$work/second.mid"
run "$bin" --info "$song" "$work/second.mid"
[ "$code" -eq 0 ] || fail "--info of two files: exit code $code; said: $out"
grep -qxF "==> $song <==" <<<"$out" && grep -qxF "==> $work/second.mid <==" <<<"$out" \
  && [ "$(grep -c '^format: ' <<<"$out")" -eq 2 ] || fail "--info of two files said: $out"

# A name that is not UTF-8 (the bytes FF FE under a UTF-8 locale) names its file: read,
# rendered (into a name of that kind too), and played from a folder that holds only it.
needs_remote
bad=$work/$'bad\xff\xfe.mid'
cp "$(dirname "$song")/../suite/test-c-major-scale.mid" "$bad"
run "$bin" --info "$bad"
[ "$code" -eq 0 ] && grep -q '^format: ' <<<"$out" || fail "--info of a name that is not UTF-8: exit code $code; said: $out"
run "$bin" --render "$work/"$'out\xff.wav' --soundfont "$soundfont" "$bad"
[ "$code" -eq 0 ] && [ -s "$work/"$'out\xff.wav' ] || fail "--render of a name that is not UTF-8: exit code $code; said: $out"
mkdir "$work/alone"
mv "$bad" "$work/alone/"
"$bin" --audio-driver null --soundfont "$soundfont" "$work/alone" >"$work/out" 2>&1 &
pid=$!
find_tonvik_window >/dev/null
wait_for "the song of a folder that holds only a name that is not UTF-8" "file://$work/alone/bad%FF%FE.mid" \
  pc metadata xesam:url
wait_for "its status" Playing pc status
kill "$pid" && wait "$pid" 2>/dev/null || true
pid=""
! grep -q "without MIDI files" "$work/out" || fail "the folder was said to hold no MIDI file: $(cat "$work/out")"
# A file opened alone steps through its folder to such a name and back.
cp "$work/alone/"$'bad\xff\xfe.mid' "$work/alone/c.mid"
"$bin" --audio-driver null --soundfont "$soundfont" "$work/alone/c.mid" >"$work/out" 2>&1 &
pid=$!
find_tonvik_window >/dev/null
wait_for "the file opened alone" "file://$work/alone/c.mid" pc metadata xesam:url
pc stop
wait_for "its status after stop" Stopped pc status
pc previous
wait_for "the song before it in its folder" "file://$work/alone/bad%FF%FE.mid" pc metadata xesam:url
pc next
wait_for "the song after that" "file://$work/alone/c.mid" pc metadata xesam:url
# A second start hands such a name, given relative to its folder, to the running player.
(cd "$work/alone" && timeout 20 "$bin" --audio-driver null $'bad\xff\xfe.mid') >"$work/second.out" 2>&1 \
  || fail "the second start failed: $(cat "$work/second.out")"
wait_for "the song handed over" "file://$work/alone/bad%FF%FE.mid" pc metadata xesam:url
kill "$pid" && wait "$pid" 2>/dev/null || true
pid=""

version=$("$bin" --version)
[ "$("$bin" -v)" = "$version" ] || fail "-v does not print the version"
"$bin" -h | grep -q -- "--audio-driver" || fail "-h does not print the help"
"$bin" --help | grep -q -- "-h, --help" || fail "--help does not name -h"

# No display: a plain message and exit code 1.
run env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=xcb "$bin" --audio-driver null --new-instance "$song"
[ "$code" -eq 1 ] || fail "without a display: exit code $code, expected 1; said: $out"
grep -qF "tonvik: No display could be opened: DISPLAY is not set" <<<"$out" || fail "without a display it said: $out"
# A display number no X server has taken.
silent=200
while [ -e "/tmp/.X11-unix/X$silent" ] || [ -e "/tmp/.X$silent-lock" ]; do silent=$((silent + 1)); done
run env -u WAYLAND_DISPLAY DISPLAY=:$silent QT_QPA_PLATFORM= "$bin" --audio-driver null --new-instance "$song"
[ "$code" -eq 1 ] || fail "with a display that does not answer: exit code $code, expected 1; said: $out"
grep -qF "tonvik: No display could be opened: the X display :$silent does not answer" <<<"$out" \
  || fail "with a display that does not answer it said: $out"
echo "PASS"
