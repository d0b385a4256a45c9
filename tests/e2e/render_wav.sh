#!/usr/bin/env bash
# `tonvik --render x.wav`: a short song becomes a plain 16-bit stereo RIFF/WAVE PCM file
# that the simplest readers take: "fmt " right after "WAVE", format tag 1, no JUNK chunk,
# and Python's wave module (which knows nothing of WAVE_FORMAT_EXTENSIBLE) reads it whole.
# No window and no sound server: nothing to start.
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
bin=${TONVIK_BINARY:-$root/build/default/tonvik}
song=${TONVIK_TEST_MIDI:-$root/tests/data/midi}/suite/test-c-major-scale.mid
soundfont=/usr/share/sounds/sf2/TimGM6mb.sf2
[ -f "$soundfont" ] || { echo "SKIP: needs the package timgm6mb-soundfont"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

"$bin" --render "$work/x.wav" --soundfont "$soundfont" "$song" >"$work/out" 2>&1 \
  || { cat "$work/out" >&2; fail "--render failed"; }

# The bytes of the header, as offsets: text at 0, 8 and 12, format tag at 20, channels at
# 22, bits at 34, the data chunk at 36.
bytes() { od -An -tx1 -j "$1" -N "$2" "$work/x.wav" | tr -d ' \n'; }
text() { dd if="$work/x.wav" bs=1 skip="$1" count="$2" status=none; }
[ "$(text 0 4)" = RIFF ] || fail "it does not start with RIFF but $(text 0 4)"
[ "$(text 8 8)" = "WAVEfmt " ] || fail "no fmt chunk right after WAVE: $(text 8 8)"
[ "$(bytes 20 2)" = 0100 ] || fail "format tag $(bytes 20 2), not 1 (PCM)"
[ "$(bytes 22 2)" = 0200 ] || fail "not stereo: $(bytes 22 2)"
[ "$(bytes 34 2)" = 1000 ] || fail "not 16 bits: $(bytes 34 2)"
[ "$(text 36 4)" = data ] || fail "no data chunk at byte 36: $(text 36 4)"
echo "header: RIFF, WAVE, fmt (format tag 1, 2 channels, 16 bits), data"

if command -v python3 >/dev/null && python3 -c 'import wave' 2>/dev/null; then
  python3 - "$work/x.wav" <<'PY' || fail "Python's wave module does not read it"
import sys, wave
with wave.open(sys.argv[1]) as w:
    frames = w.readframes(w.getnframes())
    assert (w.getnchannels(), w.getsampwidth(), w.getframerate()) == (2, 2, 44100), w.getparams()
    assert w.getnframes() > 44100 and len(frames) == 4 * w.getnframes(), w.getparams()
    assert any(frames), "silence"
    print("python wave:", w.getnframes(), "frames of 2 channels, 16 bits, 44100 Hz")
PY
fi
# The listener's hand: at twice the tempo the song takes half its time, and a normalised
# render says what it measured on stdout.
"$bin" --render "$work/fast.wav" --soundfont "$soundfont" --tempo 2 --normalize --fade 0.5 "$song" \
  >"$work/loudness" 2>"$work/out" || { cat "$work/out" >&2; fail "--render --tempo 2 --normalize failed"; }
grep -Eq '^loudness: -1(5\.[5-9]|6\.[0-5]) LUFS, true peak -[0-9.]+ dBTP, gain [-+][0-9.]+ dB$' "$work/loudness" \
  || fail "--normalize printed: $(cat "$work/loudness")"
# The data chunk's size, at byte 40 (tags may follow the sound).
frames() { echo $(( $(od -An -tu4 -j 40 -N 4 "$1" | tr -d ' ') / 4 )); }
"$bin" --render "$work/plain.wav" --soundfont "$soundfont" --fade 0.5 "$song" >"$work/out" 2>&1 \
  || { cat "$work/out" >&2; fail "--render --fade failed"; }
half=$(( $(frames "$work/plain.wav") / 2 ))
[ $(( $(frames "$work/fast.wav") - half )) -le 2 ] && [ $(( half - $(frames "$work/fast.wav") )) -le 2 ] \
  || fail "at tempo 2: $(frames "$work/fast.wav") frames, not half of $(frames "$work/plain.wav")"
echo "tempo 2: $(frames "$work/fast.wav") frames of $(frames "$work/plain.wav"); $(cat "$work/loudness")"
echo PASS
