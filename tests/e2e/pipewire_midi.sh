#!/usr/bin/env bash
# The MIDI output on a desktop that runs PipeWire and no JACK server: a private PipeWire with
# its session manager, in a folder of its own.
#  1. --midi-out midi-dump:input before pw-mididump runs: the song stands still at its start
#     and the player says it waits for the port; once pw-mididump comes, the player links its
#     port to it, and the song plays: the notes on their frames (the gaps between note-ons
#     within a millisecond of the song's 100 ms), and All Notes Off on all 16 channels at
#     the end. A loaded machine may miss a cycle of pw-mididump's, which loses what came in
#     it and puts its clock a period behind: four gaps in five must be exact, and two notes
#     at the most may be missing. (Notes put at the start of their block instead of their
#     frame would be up to a period, 21 ms, off.) --list-outputs names PipeWire's MIDI input.
#  2. --midi-out jack: our own port, left unconnected, linked by hand as a patchbay would;
#     the notes reach pw-mididump. A target that is no MIDI input (our own output) is said
#     to be so.
#  3. the target goes away mid-song and comes back: the song stands still meanwhile, then
#     the player links to the new one and the song goes on from where it stood.
set -euo pipefail

command -v pipewire >/dev/null && command -v pw-mididump >/dev/null || { echo "needs pipewire, pipewire-bin" >&2; exit 77; }
source "$(dirname "$0")/probe.bash"
source "$(dirname "$0")/midifile.bash"

pw_dir=$(mktemp -d /tmp/tonvik-pipewire.XXXXXX)
chmod 700 "$pw_dir"
# Once PipeWire and its clients have ended.
remove_pw_dir() { rm -rf "$pw_dir"; }
extra_cleanup=remove_pw_dir
# PipeWire's clients find it in XDG_RUNTIME_DIR; no JACK server answers to this name.
export XDG_RUNTIME_DIR=$pw_dir JACK_DEFAULT_SERVER="tonvik-none-$$" JACK_NO_START_SERVER=1
pipewire >"$pw_dir/pipewire.log" 2>&1 &
bg_started $!
for _ in $(seq 1 50); do pw-cli info 0 >/dev/null 2>&1 && break; sleep 0.1; done
pw-cli info 0 >/dev/null 2>&1 || { echo "FAIL: PipeWire did not start" >&2; cat "$pw_dir/pipewire.log" >&2; exit 1; }
if command -v wireplumber >/dev/null; then
  wireplumber >"$pw_dir/wireplumber.log" 2>&1 &
  bg_started $!
fi
start_dump() {
  stdbuf -oL pw-mididump >"$1" 2>&1 &
  dump=$!; bg_started "$dump"
  for _ in $(seq 1 50); do pw-link -i 2>/dev/null | grep -q 'midi-dump:input' && break; sleep 0.1; done
}
# The note-ons' times in seconds, from a dump.
note_ons() { awk '/Note On/ && !/velocity +0 *$/ { sub(/.*sec:/, ""); print $1 }' "$1"; }

# 25 notes, one every 100 ms (96 ticks at 960 a second), each 50 ms long.
events="00 90 3c 50"
for _ in $(seq 2 25); do events+=" 30 80 3c 40 30 90 3c 50"; done
midi_file "$work/beat.mid" $events "30 80 3c 40"

echo "--- 1. a target that comes late"
"$probe" --midi-out midi-dump:input --settle-ms 0 --seconds 5.5 "$work/beat.mid" >"$work/late.txt" 2>"$work/late.err" &
probe_pid=$!; bg_started "$probe_pid"
for _ in $(seq 1 50); do grep -q '^port_state: midi-dump:input missing' "$work/late.err" && break; sleep 0.1; done
grep -q '^port_state: midi-dump:input missing' "$work/late.err" \
  || { echo "FAIL: the missing port is not told" >&2; cat "$work/late.err" >&2; exit 1; }
sleep 1.2
start_dump "$pw_dir/late-dump.txt"
tonvik=${TONVIK_BINARY:-$here/build/default/tonvik}
if [ -x "$tonvik" ]; then
  QT_QPA_PLATFORM=offscreen "$tonvik" --list-outputs >"$work/outputs.txt"
  grep -q '^midi-dump:input' "$work/outputs.txt" || { echo "FAIL: --list-outputs misses PipeWire's MIDI input" >&2; cat "$work/outputs.txt" >&2; exit 1; }
fi
bg_wait "$probe_pid"
sleep 0.3
cat "$work/late.txt"
grep '^port_state' "$work/late.err"
grep -q '^driver: pipewire-midi' "$work/late.txt" || { echo "FAIL: not the PipeWire output" >&2; exit 1; }
grep -q '^port_state: midi-dump:input connected' "$work/late.err" || { echo "FAIL: never connected" >&2; exit 1; }
# The position: at the start while the target is missing (a second at least), then on.
awk '/^trace:/ { still = 0; for (i = 2; i <= NF && $i == 0; ++i) still++
       printf "held_ticks: %d\n", still; exit !(still >= 4 && $NF > 2000) }' "$work/late.txt" \
  || { echo "FAIL: the song did not wait for its target, or did not play after it" >&2; exit 1; }
note_ons "$pw_dir/late-dump.txt" >"$work/times.txt"
awk 'NR > 1 { gap = ($1 - last) * 1000; err = gap - 100; if (err < 0) err = -err; if (err > worst) worst = err
             if (err >= 1) { off++; printf "gap %d: %.3f ms\n", NR - 1, gap } }
     { last = $1; n++ }
     END { printf "note_ons: %d\ngaps_off_by_1ms_or_more: %d\nworst_gap_error_ms: %.3f\n", n, off, worst
           exit !(n >= 23 && off * 5 <= n - 1) }' "$work/times.txt" \
  || { echo "FAIL: notes missing or off their frames" >&2; exit 1; }
last=$(tail -1 "$work/times.txt")
channels=$(awk -v t="$last" '/All Notes Off/ { s = $0; sub(/.*sec:/, "", s); split(s, a, " ")
           if (a[1] + 0 >= t + 0) { sub(/.*channel */, ""); sub(/\).*/, ""); seen[$0] = 1 } }
           END { n = 0; for (c in seen) n++; print n }' "$pw_dir/late-dump.txt")
echo "all_notes_off_channels: $channels"
[ "$channels" = 16 ] || { echo "FAIL: the end missed a channel" >&2; exit 1; }

echo "--- 2. our own port, linked by hand"
"$probe" --midi-out jack --settle-ms 800 --seconds 2 "$song" >"$work/own.txt" 2>"$work/own.err" &
probe_pid=$!; bg_started "$probe_pid"
for _ in $(seq 1 50); do pw-link -o 2>/dev/null | grep -q '^Tonvik:midi_out' && break; sleep 0.1; done
before=$(note_ons "$pw_dir/late-dump.txt" | wc -l)
pw-link Tonvik:midi_out midi-dump:input || { echo "FAIL: no PipeWire port of ours" >&2; cat "$work/own.err" >&2; pw-link -o -I >&2; exit 1; }
bg_wait "$probe_pid"
sleep 0.3
grep -q '^driver: pipewire-midi' "$work/own.txt" || { echo "FAIL: not the PipeWire output" >&2; exit 1; }
heard=$(( $(note_ons "$pw_dir/late-dump.txt" | wc -l) - before ))
echo "notes heard through the hand-made link: $heard"
[ "$heard" -gt 5 ] || { echo "FAIL: the unconnected port played nothing once linked" >&2; exit 1; }
"$probe" --midi-out Tonvik:midi_out --settle-ms 0 --seconds 0.5 "$song" >/dev/null 2>"$work/self.err"
grep '^port_state' "$work/self.err"
grep -q '^port_state: Tonvik:midi_out not-midi-input' "$work/self.err" \
  || { echo "FAIL: our own output taken for a MIDI input" >&2; exit 1; }

echo "--- 3. the target goes and comes back"
"$probe" --midi-out midi-dump:input --settle-ms 0 --seconds 4.5 "$song" >"$work/back.txt" 2>"$work/back.err" &
probe_pid=$!; bg_started "$probe_pid"
sleep 1.5
bg_stop "$dump"
sleep 1.2
start_dump "$pw_dir/back-dump.txt"
bg_wait "$probe_pid"
sleep 0.3
grep '^port_state' "$work/back.err"
check_outage_trace "$work/back.txt" 3
heard=$(note_ons "$pw_dir/back-dump.txt" | wc -l)
echo "notes heard by the new target: $heard"
[ "$heard" -gt 5 ] || { echo "FAIL: no music after the target came back" >&2; exit 1; }
echo PASS
