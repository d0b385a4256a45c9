#!/usr/bin/env bash
# The MIDI output to a JACK port, heard by real JACK clients on the test's private server
# (dummy backend, 48 kHz, 1024-frame periods):
#  1. the piano song to a recorder: every event arrives, in order, each within one period
#     of its time on the tempo map, with no drift (around an xrun of the server, events may
#     come late by the cycles it skipped: the spread is judged between xruns, the drift
#     over the whole song); Stop leaves no note on and sends All
#     Notes Off on all 16 channels; the song (which has no reset of its own) is preceded by
#     the default reset, GM System On;
#     a SysEx of 4000 bytes arrives whole, and --list-outputs names the recorder's port;
#  2. pause and resume, heard by jack_midi_dump, with the GS reset chosen: the reset opens
#     the song, and the resume sends the program again before the next note (the chase);
#  3. the JACK server killed mid-song and a new one started: the player joins it, connects
#     to the recorder again, and the song goes on from where it stood;
#  4. the player itself (its window under X), with the port stored in its settings: the
#     song goes to the port; with --midi-out synth for one run it does not, and the
#     stored choice is kept.
set -euo pipefail

source "$(dirname "$0")/probe.bash"
recorder=$(dirname "$probe")/midi_recorder
[ -x "$recorder" ] || { echo "needs $recorder (build the midi_recorder target)" >&2; exit 1; }
[ "$(jack_wait -c 2>/dev/null)" = running ] || { echo "no JACK server (scripts/services.sh starts one)" >&2; exit 1; }

# Whatever happened, the next test finds a JACK server.
keep_jack_server() { [ "$(jack_wait -c 2>/dev/null)" = running ] || services_start_jack || true; }
extra_cleanup=keep_jack_server

wait_for_port() {
  local i
  for i in $(seq 1 100); do
    jack_lsp 2>/dev/null | grep -qx "$1" && return 0
    sleep 0.1
  done
  echo "FAIL: the port $1 did not appear" >&2
  return 1
}

field() { awk -F': ' -v k="$1" '$1 == k { print $2 }' "$2"; }

echo "--- 1. timing, Stop and the default reset"
echo "jackd: $(cat "$TONVIK_SERVICES_DIR/jackd.mode" 2>/dev/null || echo unknown)"
"$recorder" --record "$work/play.rec" 2>>"$work/recorder.err" &
rec=$!; bg_started "$rec"
wait_for_port tonvik-recorder:in
"$probe" --midi-out tonvik-recorder:in --settle-ms 300 --seconds 10 "$song" >"$work/play.txt"
sleep 0.5
bg_stop "$rec"
"$recorder" --check "$work/play.rec" "$song" | tee "$work/check.txt"
grep '^# \(xrun\|skipped\)' "$work/play.rec" | sed 's/^# /recorder: /' || true
[ "$(field events_matched "$work/check.txt")" = "$(field events_expected "$work/check.txt")" ] \
  || { echo "FAIL: events missing" >&2; exit 1; }
[ "$(field events_expected "$work/check.txt")" -gt 100 ] || { echo "FAIL: too little of the song played" >&2; exit 1; }
awk -v d="$(field drift_ms "$work/check.txt")" 'BEGIN { exit !(d < 1 && d > -1) }' \
  || { echo "FAIL: the events drift" >&2; exit 1; }
[ "$(field notes_left_on "$work/check.txt")" = 0 ] || { echo "FAIL: a note hangs after Stop" >&2; exit 1; }
[ "$(field all_notes_off_channels "$work/check.txt")" = 16 ] || { echo "FAIL: Stop missed a channel" >&2; exit 1; }
# GM System On before the first note.
awk '$1 == 1 { line = $0; sub(/^[0-9]+ [0-9]+ /, "", line)
       if (line == "f0 7e 7f 09 01 f7") { print "reset: GM System On"; ok = 1; exit }
       if (line ~ /^9/ && $5 != "00") exit }
     END { exit !ok }' "$work/play.rec" || { echo "FAIL: no GM System On before the first note" >&2; exit 1; }

echo "--- 1b. a long SysEx, and the outputs listed"
"$recorder" --sysex-song "$work/sysex.mid" 4000
"$recorder" --record "$work/sysex.rec" 2>>"$work/recorder.err" &
rec=$!; bg_started "$rec"
wait_for_port tonvik-recorder:in
"${TONVIK_BINARY:-$here/build/default/tonvik}" --list-outputs >"$work/outputs.txt"
cat "$work/outputs.txt"
grep -q '^tonvik-recorder:in' "$work/outputs.txt" || { echo "FAIL: --list-outputs misses the recorder" >&2; exit 1; }
"$probe" --midi-out tonvik-recorder:in --settle-ms 300 --seconds 1.5 "$work/sysex.mid" >/dev/null
sleep 0.3
bg_stop "$rec"
"$recorder" --check "$work/sysex.rec" "$work/sysex.mid" >"$work/sysex-check.txt" || { cat "$work/sysex-check.txt"; exit 1; }
longest=$(awk '$3 == "f0" && NF - 2 > n { n = NF - 2 } END { print n + 0 }' "$work/sysex.rec")
echo "longest SysEx heard: $longest bytes"
[ "$longest" = 4000 ] || { echo "FAIL: the SysEx did not arrive whole" >&2; exit 1; }
JACK_DEFAULT_SERVER=tonvik-no-such-server "${TONVIK_BINARY:-$here/build/default/tonvik}" --list-outputs \
  | grep -q '^No MIDI server (JACK or PipeWire) runs' || { echo "FAIL: --list-outputs without a server" >&2; exit 1; }

echo "--- 2. pause, resume and the GS reset, heard by jack_midi_dump"
jack_midi_dump >"$work/dump.txt" 2>/dev/null &
dump=$!; bg_started "$dump"
wait_for_port midi-monitor:input
"$probe" --midi-out midi-monitor:input --reset gs --settle-ms 300 --seconds 5 --pause-ms 2000 --resume-ms 1000 \
  "$song" >"$work/pause.txt"
sleep 0.5
bg_stop "$dump"
cat "$work/pause.txt"
# The dump's lines: " TIME: HEX... description". The GS Reset comes before the first note;
# after the pause's All Notes Off, a program change comes again before the next note-on.
awk '{ sub(/^ *[0-9]+: /, "") }
     /^f0 41 10 42 12 40 00 7f 00 41 f7/ && !note { gs = 1 }
     /^9[0-9a-f] [0-9a-f]+ [0-9a-f]+/ && $3 != "00" { note = 1; if (paused) { exit } }
     /^b0 7b 00/ && note { paused = 1 }
     /^c[0-9a-f] / && paused { chased = 1 }
     END { print "gs_reset_first: " gs; print "program_resent_on_resume: " chased; exit !(gs && chased) }' \
  "$work/dump.txt" || { echo "FAIL: the reset or the chase is missing" >&2; head -100 "$work/dump.txt" >&2; exit 1; }

echo "--- 3. the JACK server killed mid-song and started again"
"$recorder" --record "$work/restart.rec" 2>>"$work/recorder.err" &
rec=$!; bg_started "$rec"
wait_for_port tonvik-recorder:in
"$probe" --midi-out tonvik-recorder:in --settle-ms 300 --seconds 11 "$song" >"$work/restart.txt" 2>"$work/restart.err" &
probe_pid=$!; bg_started "$probe_pid"
sleep 4
echo "killing the JACK server"
services_kill_jack
sleep 2
echo "starting a new JACK server"
services_start_jack
bg_wait "$probe_pid"
sleep 0.5
bg_stop "$rec"
sed 's/^/probe: /' "$work/restart.err"
# Notes from the new server's recording.
notes=$(awk '$1 == 2 && $3 ~ /^9/ && $5 != "00"' "$work/restart.rec" | wc -l)
echo "notes heard after the restart: $notes"
[ "$notes" -gt 10 ] || { echo "FAIL: no music after the JACK server came back" >&2; exit 1; }
# The position: never back, no jump past the outage, a stand-still, and moving after it.
check_outage_trace "$work/restart.txt" 4
echo "--- 4. the player, with the port stored in its settings"
player=${TONVIK_BINARY:-$here/build/default/tonvik}
export XDG_CONFIG_HOME=$work/config QT_QPA_PLATFORM=xcb
mkdir -p "$XDG_CONFIG_HOME/Velmora"
printf 'MidiOut=tonvik-recorder:in\n' >"$XDG_CONFIG_HOME/Velmora/Tonvik.conf"
for run in stored synth; do
  "$recorder" --record "$work/player-$run.rec" 2>>"$work/recorder.err" &
  rec=$!; bg_started "$rec"
  wait_for_port tonvik-recorder:in
  args=(--new-instance)
  [ "$run" = synth ] && args+=(--midi-out synth --audio-driver null)
  "$player" "${args[@]}" "$song" >"$work/player-$run.out" 2>&1 &
  player_pid=$!; bg_started "$player_pid"
  sleep 3
  bg_stop "$player_pid"
  bg_stop "$rec"
  notes=$(awk '$3 ~ /^9/ && $5 != "00"' "$work/player-$run.rec" | wc -l)
  echo "$run: notes heard at the recorder: $notes"
  if [ "$run" = stored ]; then
    [ "$notes" -gt 5 ] || { echo "FAIL: the stored port heard nothing" >&2; cat "$work/player-$run.out" >&2; exit 1; }
  else
    [ "$notes" = 0 ] || { echo "FAIL: --midi-out synth still played to the port" >&2; exit 1; }
  fi
done
grep -qx 'MidiOut=tonvik-recorder:in' "$XDG_CONFIG_HOME/Velmora/Tonvik.conf" \
  || { echo "FAIL: the stored choice changed" >&2; exit 1; }
echo "PASS"
