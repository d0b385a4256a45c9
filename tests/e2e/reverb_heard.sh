#!/usr/bin/env bash
# Reverb as stored in Settings, heard at the sound server and in a render: a staccato organ
# note each second, sent to the reverb by the song (controller 91 at 127), recorded from the
# null sink's monitor with the reverb off and then on, and rendered the same two ways. The
# reverb's tail fills the silence between the notes: the quieter half of the sound's 10 ms
# stretches is measured.
set -euo pipefail

source "$(dirname "$0")/common.bash"
needs_remote
export XDG_CONFIG_HOME=$work/config
mkdir -p "$XDG_CONFIG_HOME/Velmora"

# The RMS of each 10 ms of 16-bit stereo samples (one a line) on standard input, and of
# them the one at the 30th percentile: between the notes, where only a tail sounds.
quiet_level() {
  awk '{ sum += $1 * $1; if (++n == 882) { print int(sqrt(sum / n)); sum = 0; n = 0 } }' \
    | sort -n | awk '{ level[NR] = $1 } END { print (NR ? level[int(NR * 0.3) + 1] : 0) }'
}

# What the sink plays over the next two seconds.
heard_level() {
  timeout 2 parec --latency-msec=20 -d "$TONVIK_SINK.monitor" --raw --format=s16le --rate=44100 --channels=2 >"$work/heard.raw" || true
  od -An -v -td2 -w2 "$work/heard.raw" | quiet_level
}

# Channel 1: a church organ, a tenth of a second of middle C each second for 8 s.
events=("00 c0 13" "00 b0 5b 7f")
for _ in $(seq 1 8); do events+=("00 90 3c 64" "60 80 3c 40" "$(vlq 864) b0 01 00"); done
midi_file "$work/organ.mid" "${events[@]}"

stored() { printf 'Reverb=%s\nReverbLevel=100\nChorus=0\n' "$1" >"$XDG_CONFIG_HOME/Velmora/Tonvik.conf"; }

played_level() {
  "$bin" --audio-driver pulseaudio --soundfont "$soundfont" --new-instance "$work/organ.mid" >"$work/out" 2>&1 &
  pid=$!
  wait_for "status" Playing pc status
  for _ in $(seq 1 50); do
    [ "$(position_ms)" -ge 1500 ] && break
    sleep 0.1
  done
  [ "$(position_ms)" -ge 1500 ] || fail "the song does not move (position $(position_ms) ms)"
  heard_level
  kill "$pid" && wait "$pid" 2>/dev/null || true
  pid=""
}

rendered_level() {
  "$bin" --render "$work/x.wav" --soundfont "$soundfont" "$work/organ.mid" >"$work/out" 2>&1 || fail "--render failed"
  # 16-bit samples after the 44-byte header, the first 4 s.
  od -An -v -td2 -w2 -j 44 -N $((4 * 44100 * 4)) "$work/x.wav" | quiet_level
}

stored 0
dry=$(played_level)
dry_render=$(rendered_level)
stored 1
wet=$(played_level)
wet_render=$(rendered_level)
echo "between the notes, heard: rms $dry without reverb, $wet with it; rendered: $dry_render, $wet_render"
[ "$wet" -gt $((dry * 4 + 5)) ] || fail "the reverb is not heard: rms $wet against $dry"
[ "$wet_render" -gt $((dry_render * 4 + 5)) ] || fail "the render has no reverb: rms $wet_render against $dry_render"
echo PASS
