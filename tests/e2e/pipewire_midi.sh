#!/usr/bin/env bash
# The MIDI output on a desktop that runs PipeWire and no JACK server: a private PipeWire with
# its session manager, in a folder of its own. --midi-out jack then plays to Tonvik's own
# PipeWire MIDI port; --list-outputs names PipeWire's MIDI inputs; pw-mididump, connected
# to our port as a patchbay would, hears the notes spread over the time played (no bunching)
# and, after Stop, All Notes Off on all 16 channels.
set -euo pipefail

command -v pipewire >/dev/null && command -v pw-mididump >/dev/null || { echo "needs pipewire, pipewire-bin" >&2; exit 77; }
source "$(dirname "$0")/probe.bash"

pw_dir=$(mktemp -d /tmp/tonvik-pipewire.XXXXXX)
chmod 700 "$pw_dir"
pids=()
stop_pipewire() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$pw_dir"
}
extra_cleanup=stop_pipewire
# PipeWire's clients find it in XDG_RUNTIME_DIR; no JACK server answers to this name.
export XDG_RUNTIME_DIR=$pw_dir JACK_DEFAULT_SERVER="tonvik-none-$$" JACK_NO_START_SERVER=1
pipewire >"$pw_dir/pipewire.log" 2>&1 &
pids+=($!)
for _ in $(seq 1 50); do pw-cli info 0 >/dev/null 2>&1 && break; sleep 0.1; done
pw-cli info 0 >/dev/null 2>&1 || { echo "FAIL: PipeWire did not start" >&2; cat "$pw_dir/pipewire.log" >&2; exit 1; }
if command -v wireplumber >/dev/null; then
  wireplumber >"$pw_dir/wireplumber.log" 2>&1 &
  pids+=($!)
fi
stdbuf -oL pw-mididump >"$pw_dir/dump.txt" 2>&1 &
pids+=($!)
for _ in $(seq 1 50); do pw-link -i 2>/dev/null | grep -q 'midi-dump:input' && break; sleep 0.1; done

tonvik=${TONVIK_BINARY:-$here/build/default/tonvik}
if [ -x "$tonvik" ]; then
  QT_QPA_PLATFORM=offscreen "$tonvik" --list-outputs | tee "$pw_dir/outputs.txt"
  grep -q '^midi-dump:input' "$pw_dir/outputs.txt" || { echo "FAIL: --list-outputs misses PipeWire's MIDI input" >&2; exit 1; }
fi

"$probe" --midi-out jack --settle-ms 1500 --seconds 4 "$song" >"$work/probe.txt" 2>"$work/probe.err" &
probe_pid=$!
for _ in $(seq 1 50); do pw-link -o 2>/dev/null | grep -q '^Tonvik:midi_out' && break; sleep 0.1; done
pw-link Tonvik:midi_out midi-dump:input || { echo "FAIL: no PipeWire port of ours" >&2; cat "$work/probe.err" >&2; exit 1; }
wait "$probe_pid"

sleep 0.5
cat "$work/probe.txt"
grep -q '^driver: pipewire-midi' "$work/probe.txt" || { echo "FAIL: not the PipeWire output" >&2; exit 1; }

# The note-ons' times, in seconds: many of them, spread over nearly all of the 4 s played.
awk '/Note On/ && !/velocity +0 *$/ { sub(/.*sec:/, ""); print $1 }' "$pw_dir/dump.txt" >"$work/times.txt"
awk 'NR == 1 { first = $1 } { last = $1; n++ }
     END { span = last - first; printf "note_ons: %d over %.2f s\n", n, span
           exit !(n > 20 && span > 3.0 && span < 4.2) }' "$work/times.txt" \
  || { echo "FAIL: the notes are few or bunched" >&2; exit 1; }
# All Notes Off on every channel after the last note-on.
last=$(tail -1 "$work/times.txt")
channels=$(awk -v t="$last" '/All Notes Off/ { s = $0; sub(/.*sec:/, "", s); split(s, a, " ")
           if (a[1] + 0 >= t + 0) { sub(/.*channel */, ""); sub(/\).*/, ""); seen[$0] = 1 } }
           END { n = 0; for (c in seen) n++; print n }' "$pw_dir/dump.txt")
echo "all_notes_off_channels: $channels"
[ "$channels" = 16 ] || { echo "FAIL: Stop missed a channel" >&2; exit 1; }
echo PASS
