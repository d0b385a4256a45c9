#!/usr/bin/env bash
# The Lyrics window under a window manager: K opens it, a picture of it partway through a
# line shows the sung syllables lit yellow and the rest green, K closes it, and it opens by
# itself at the next start when it was open as the player ended. The remote sends the words.
set -euo pipefail

source "$(dirname "$0")/common.bash"
[ -n "${DBUS_SESSION_BUS_ADDRESS:-}" ] || fail "no session bus (start the services)"
command -v playerctl >/dev/null || fail "needs playerctl"
command -v import >/dev/null || fail "needs imagemagick"
export XDG_CONFIG_HOME=$work/config

# A karaoke song of 960 ticks a second: "SING A" sung in its first second, "LONG SONG" at
# 20 s, the next line at 30 s; a note keeps it going for 40 s.
song=$work/words.kar
python3 - "$song" <<'EOF'
import struct, sys
def vlq(v):
    out = [v & 0x7F]
    v >>= 7
    while v:
        out.insert(0, 0x80 | (v & 0x7F))
        v >>= 7
    return bytes(out)
def track(events):
    body, last = b'', 0
    for tick, data in events:
        body += vlq(tick - last) + data
        last = tick
    body += b'\x00\xff\x2f\x00'
    return b'MTrk' + struct.pack('>I', len(body)) + body
def text(kind, words):
    return b'\xff' + bytes([kind]) + vlq(len(words)) + words
words = [(0, text(1, b'@KMIDI KARAOKE FILE')), (0, text(1, b'@TWindow Song')),
         (288, text(1, b'\\SING ')), (576, text(1, b'A ')), (19200, text(1, b'LONG ')),
         (20160, text(1, b'SONG')), (28800, text(1, b'/NEXT LINE'))]
notes = [(0, b'\xc0\x00'), (0, b'\x90\x3c\x40'), (38400, b'\x80\x3c\x00')]
open(sys.argv[1], 'wb').write(b'MThd' + struct.pack('>IHHH', 6, 1, 2, 480) + track(words) + track(notes))
EOF

"$bin" --audio-driver null --new-instance "$song" >"$work/out" 2>&1 &
pid=$!
window=$(find_tonvik_window)
for _ in $(seq 1 100); do [ "$(pc status)" = Playing ] && break; sleep 0.05; done
[ "$(pc status)" = Playing ] || fail "the song does not play"
[ "$(pc metadata xesam:title)" = "Window Song" ] || fail "title over the remote: $(pc metadata xesam:title)"
text=$(pc metadata xesam:asText)
[ "$text" = "$(printf 'SING A LONG SONG\nNEXT LINE')" ] || fail "words over the remote: $text"

xdotool windowactivate --sync "$window" 2>/dev/null || xdotool windowfocus "$window"
xdotool key k
lyrics=$(wait_window Lyrics)

# Partway through the line: "SING A" sung, "LONG SONG" to come. Paused, to hold the picture.
for _ in $(seq 1 100); do [ "$(position_ms)" -ge 1500 ] && break; sleep 0.05; done
pc pause
for _ in $(seq 1 100); do [ "$(pc status)" = Paused ] && break; sleep 0.05; done
at=$(position_ms)
[ "$at" -ge 1000 ] && [ "$at" -lt 19000 ] || fail "paused at $at ms, not within the line"
sleep 0.3
import -window "$lyrics" -depth 8 "$work/lyrics.ppm"
[ -n "${LYRICS_PICTURE:-}" ] && cp "$work/lyrics.ppm" "$LYRICS_PICTURE"
python3 - "$work/lyrics.ppm" <<'EOF' || fail "the picture's colours are wrong"
import sys
data = open(sys.argv[1], 'rb').read()
fields, i = [], 2
while len(fields) < 3:
    while data[i:i+1].isspace():
        i += 1
    if data[i:i+1] == b'#':
        i = data.index(b'\n', i)
        continue
    j = i
    while not data[j:j+1].isspace():
        j += 1
    fields.append(int(data[i:j]))
    i = j
width, height, _ = fields
pixels = data[i + 1:]
# Lit segments' edges are smoothed: their colour within a margin.
def where(rgb):
    found = []
    for y in range(height):
        row = pixels[3 * width * y: 3 * width * (y + 1)]
        for x in range(width):
            if all(abs(a - b) < 40 for a, b in zip(row[3 * x: 3 * x + 3], rgb)):
                found.append((x, y))
    return found
yellow, green = where((255, 255, 0)), where((0, 255, 0))
print(f"{width}x{height}: {len(yellow)} yellow pixels, {len(green)} green")
if len(yellow) < 50 or len(green) < 50:
    sys.exit(1)
top, bottom, right = min(y for _, y in yellow), max(y for _, y in yellow), max(x for x, _ in yellow)
in_line = [x for x, y in green if top <= y <= bottom]
print(f"sung line: rows {top}..{bottom}, yellow up to x={right}, green from x={min(in_line) if in_line else None}")
if not in_line or min(in_line) <= right:
    sys.exit(1)
if not any(y > bottom for _, y in green):
    sys.exit(1)  # the next line, in green below
EOF

xdotool windowactivate --sync "$lyrics" 2>/dev/null || xdotool windowfocus "$lyrics"
xdotool key k
for _ in $(seq 1 100); do
  [ -z "$(xdotool search --onlyvisible --name '^Lyrics$' 2>/dev/null || true)" ] && break
  sleep 0.05
done
[ -z "$(xdotool search --onlyvisible --name '^Lyrics$' 2>/dev/null || true)" ] || fail "K did not close the window"

# Open again as the player ends: the next start opens it by itself.
xdotool windowactivate --sync "$window" 2>/dev/null || xdotool windowfocus "$window"
xdotool key k
wait_window Lyrics >/dev/null
kill "$pid"
wait "$pid" 2>/dev/null || true
"$bin" --audio-driver null --new-instance "$song" >"$work/out" 2>&1 &
pid=$!
find_tonvik_window >/dev/null
wait_window Lyrics >/dev/null

kill "$pid"
wait "$pid" 2>/dev/null || true
pid=""
echo PASS
