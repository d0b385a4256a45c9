#!/usr/bin/env bash
# Tonvik beside the other players of the field (the FluidSynth player, TiMidity++, VLC; see
# scripts/peers.bash), on the same songs and SoundFont, through the same private PulseAudio
# server, in turns, so that every pair shares what the machine is doing meanwhile:
#   render   offline render of SONG: wall and CPU, best of 3 (the peers that render)
#   play     SONG played in real time: CPU of every thread in nanoseconds over PLAY_SECONDS
#            (after 4 s of start-up), and peak memory; PLAY_ROUNDS rounds in turns
#   start    process start to the first sound at the sink, STARTUP_RUNS runs in turns
#   clicks   a song of a click every 100 ms, recorded from the sink's monitor: how far the
#            gaps between the clicks heard stray from 100 ms
#   load     a dense song (400 notes a second) for 15 s beside three busy loops: the longest
#            silence the sink heard between the first sound and the last
# Prints each figure, and each peer's figure against Tonvik's as a ratio (median of the
# rounds' pairs, with their spread). Asserts nothing.
#
#   scripts/bench_peers.sh [BUILD_DIR] [SONG] [SOUNDFONT]
#   PARTS="render play start clicks load" (all), PEERS="fluidsynth timidity vlc" (all
#   installed), PLAY_SECONDS=N (15), PLAY_ROUNDS=N (3), STARTUP_RUNS=N (5)
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build/default}
song=${2:-$here/tests/data/midi/piano/TheEntertainer.mid}
soundfont=${3:-/usr/share/sounds/sf2/FluidR3_GM.sf2}
parts=${PARTS:-render play start clicks load}
play_seconds=${PLAY_SECONDS:-15}
play_rounds=${PLAY_ROUNDS:-3}
startup_runs=${STARTUP_RUNS:-5}
tonvik=$build/tonvik
first_sound=$build/first_sound
probe=$build/play_probe
generate=$build/gen_dense_midi
for program in "$tonvik" "$first_sound" "$probe" "$generate"; do
  [ -x "$program" ] || { echo "bench: build $program first" >&2; exit 2; }
done
[ -e "$soundfont" ] || { echo "bench: no SoundFont $soundfont (package fluid-soundfont-gm)" >&2; exit 2; }
command -v python3 >/dev/null || { echo "bench: needs python3" >&2; exit 2; }

work=$(mktemp -d /tmp/tonvik-peers.XXXXXX)

player=""
busy=()
source "$here/scripts/services.sh"
cleanup() {
  [ -n "$player" ] && kill "$player" 2>/dev/null && wait "$player" 2>/dev/null || true
  [ "${#busy[@]}" -gt 0 ] && kill "${busy[@]}" 2>/dev/null || true
  services_stop
  rm -rf "$work"
}
trap cleanup EXIT
services_start
source "$here/scripts/peers.bash"
export QT_QPA_PLATFORM=xcb
export XDG_CONFIG_HOME=$work/config
mkdir -p "$XDG_CONFIG_HOME"
has() { [[ " $parts " == *" $1 "* ]]; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN{ if (b > 0) printf "%.2f", a / b; else print "n/a" }'; }
median() { sort -n | awk '{v[NR]=$1} END{ if (NR == 0) print "n/a"; else if (NR % 2) print v[(NR+1)/2]; else printf "%.3f\n", (v[NR/2]+v[NR/2+1])/2 }'; }
spread() { sort -n | awk 'NR == 1 {lo = $1} {hi = $1} END{ if (NR) printf "%s..%s", lo, hi; else print "n/a" }'; }

mapfile -t peers < <(peers_available)
players=(tonvik "${peers[@]}")
echo "song: $song"
echo "soundfont: $soundfont"
echo "players: ${players[*]}"
command -v fluidsynth >/dev/null && echo "  fluidsynth: $(fluidsynth --version 2>/dev/null | head -1)"
command -v timidity >/dev/null && echo "  timidity: $(timidity --version 2>/dev/null | head -1)"
command -v cvlc >/dev/null && echo "  vlc: $(dpkg-query -W -f='${Version}' vlc-bin 2>/dev/null)"
echo "machine: $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
echo

# Starts a player on a song in the background (sets player); stops it.
start_player() {
  peer_play_command "$1" "$2"
  "${cmd[@]}" >"$work/player.out" 2>&1 &
  player=$!
}
stop_player() {
  kill "$player" 2>/dev/null && wait "$player" 2>/dev/null || true
  player=""
}
# CPU of every thread of PID so far, in nanoseconds (the scheduler's own count).
cpu_ns() {
  cat /proc/"$1"/task/*/schedstat 2>/dev/null | awk '{ n += $1 } END { printf "%d\n", n }'
}
# A table of one figure a player a round: "player value" lines in FILE; prints the median
# per player, and each peer's ratio to Tonvik as the median of the rounds' pairs.
report() {  # file unit better(lower|higher) label
  local p t
  for p in "${players[@]}"; do
    printf "  %-10s median %s %s (%s)\n" "$p" "$(awk -v p="$p" '$1 == p {print $2}' "$1" | median)" "$2" \
      "$(awk -v p="$p" '$1 == p {print $2}' "$1" | spread)"
  done
  for p in "${peers[@]}"; do
    # Round k of a peer is paired with round k of Tonvik.
    paste <(awk '$1 == "tonvik" {print $2}' "$1") <(awk -v p="$p" '$1 == p {print $2}' "$1") |
      awk '$2 > 0 { printf "%.3f\n", $1 / $2 }' >"$work/pairs"
    t=$(median <"$work/pairs")
    echo "  $4 tonvik vs $p: ${t}x (pairs $(spread <"$work/pairs"); $3 is better for tonvik below 1)"
  done
}

if has render; then
  : >"$work/render"
  for _ in 1 2 3; do
    for p in "${players[@]}"; do
      peer_render_command "$p" "$song" "$work/out.wav"
      [ "${#cmd[@]}" -gt 0 ] || continue
      /usr/bin/time -o "$work/time" -f '%e %U %S' "${cmd[@]}" >/dev/null 2>&1 || echo "bench: $p's render failed" >&2
      read -r wall user sys <"$work/time"
      echo "$p $wall $(awk -v u="$user" -v s="$sys" 'BEGIN{print u + s}')" >>"$work/render"
    done
  done
  echo "render (offline, best of 3 runs): wall and CPU seconds"
  for p in "${players[@]}"; do
    grep -q "^$p " "$work/render" || continue
    read -r wall cpu < <(awk -v p="$p" '$1 == p' "$work/render" | sort -k2 -n | head -1 | cut -d' ' -f2-)
    eval "render_$p=$wall"
    peer_render_command "$p" "$song" OUT.wav
    printf "  %-10s wall %ss, cpu %ss: %s\n" "$p" "$wall" "$cpu" "${cmd[*]}"
  done
  for p in "${peers[@]}"; do
    w="render_$p"
    [ -n "${!w:-}" ] && echo "  render speed tonvik vs $p: $(ratio "${!w}" "$render_tonvik")x (above 1: tonvik is faster)"
  done
  echo
fi

if has play; then
  : >"$work/play_cpu"
  : >"$work/play_mem"
  for _ in $(seq 1 "$play_rounds"); do
    for p in "${players[@]}"; do
      start_player "$p" "$song"
      sleep 4
      c0=$(cpu_ns "$player")
      sleep "$play_seconds"
      c1=$(cpu_ns "$player")
      peak=$(awk '/^VmHWM/{print $2}' /proc/"$player"/status 2>/dev/null || echo 0)
      stop_player
      echo "$p $(awk -v a="$c0" -v b="$c1" -v s="$play_seconds" 'BEGIN{printf "%.3f", 100 * (b - a) / 1e9 / s}')" >>"$work/play_cpu"
      echo "$p $((peak / 1024))" >>"$work/play_mem"
    done
  done
  echo "play through PulseAudio, seconds 4-$((4 + play_seconds)), $play_rounds rounds in turns:"
  echo " CPU, every thread, % of a core:"
  report "$work/play_cpu" "%" lower "play CPU"
  echo " peak memory (VmHWM):"
  report "$work/play_mem" MiB lower "peak memory"
  for p in "${players[@]}"; do
    peer_play_command "$p" "$song"
    echo "  command $p: ${cmd[*]}"
  done
  echo
fi

if has start; then
  : >"$work/start"
  for _ in $(seq 1 "$startup_runs"); do
    for p in "${players[@]}"; do
      peer_play_command "$p" "$song"
      ms=$("$first_sound" --source "$TONVIK_SINK.monitor" -- "${cmd[@]}" 2>/dev/null | awk '/^first_sound_ms:/{print $2}') || true
      [ -n "$ms" ] && echo "$p $ms" >>"$work/start"
    done
  done
  echo "start to first sound at the sink, $startup_runs runs in turns:"
  report "$work/start" ms lower "start"
  echo
fi

# Records the sink's monitor while PLAYER plays SONG for SECONDS: writes FILE.
record_play() {  # player song seconds file
  parec --latency-msec=20 -d "$TONVIK_SINK.monitor" --raw --format=s16le --rate=44100 --channels=2 >"$4" &
  local recorder=$!
  sleep 0.3
  start_player "$1" "$2"
  sleep "$3"
  stop_player
  sleep 0.3
  kill "$recorder" 2>/dev/null || true
  wait "$recorder" 2>/dev/null || true
}

if has clicks; then
  # 200 wood-block clicks on the drum channel, one every 100 ms (96 ticks at 120 bpm, 480
  # ticks a quarter), reverb and chorus off.
  python3 - "$work/clicks.mid" <<'EOF'
import struct, sys
def vlq(n):
    out = [n & 0x7f]
    n >>= 7
    while n:
        out.insert(0, 0x80 | (n & 0x7f))
        n >>= 7
    return bytes(out)
track = b'\x00\xb9\x5b\x00\x00\xb9\x5d\x00'
for i in range(200):
    track += vlq(0 if i == 0 else 86) + b'\x99\x4c\x7f' + vlq(10) + b'\x89\x4c\x40'
track += b'\x00\xff\x2f\x00'
open(sys.argv[1], 'wb').write(b'MThd' + struct.pack('>IHHH', 6, 0, 1, 480) +
                               b'MTrk' + struct.pack('>I', len(track)) + track)
EOF
  : >"$work/clicks"
  echo "clicks: a click every 100 ms for 20 s, recorded at the sink; how the gaps heard stray from 100 ms"
  for p in "${players[@]}"; do
    record_play "$p" "$work/clicks.mid" 24 "$work/clicks.raw"
    # Each click's onset to the sample: the first sample above 30 % of the peak, 60 ms
    # after the one before. Gaps of more than 150 ms (a click lost) are counted apart.
    read -r n sd worst lost < <(python3 - "$work/clicks.raw" <<'EOF'
import array, statistics, sys
s = array.array('h', open(sys.argv[1], 'rb').read())[::2]
peak = max((abs(v) for v in s), default=0)
onsets, last = [], -10**9
for i, v in enumerate(s):
    if abs(v) > 0.3 * peak and i - last >= 0.06 * 44100:
        onsets.append(i)
        last = i
gaps = [(b - a) / 44.1 for a, b in zip(onsets, onsets[1:])]
kept = [g for g in gaps if g < 150]
dev = [g - 100 for g in kept] or [0]
print(len(onsets), '%.3f' % (statistics.pstdev(dev)), '%.2f' % max(abs(d) for d in dev), len(gaps) - len(kept))
EOF
)
    printf "  %-10s %s clicks heard, gap spread (sd) %s ms, worst %s ms off, %s gaps over 150 ms\n" "$p" "$n" "$sd" "$worst" "$lost"
  done
  echo
fi

if has load; then
  "$generate" --notes-per-second 400 "$work/dense.mid" 8000 4 >/dev/null
  echo "load: a dense song (400 notes a second) for 15 s beside three busy loops ($(nproc) cores):"
  for p in "${players[@]}"; do
    for _ in 1 2 3; do
      sh -c 'while :; do :; done' &
      busy+=($!)
    done
    record_play "$p" "$work/dense.mid" 15 "$work/dense.raw"
    kill "${busy[@]}" 2>/dev/null || true
    wait "${busy[@]}" 2>/dev/null || true
    busy=()
    printf "  %-10s %s\n" "$p" "$("$probe" --longest-silence "$work/dense.raw" 2>&1 | tr '\n' ' ')"
  done
  echo "  (the longest silence between the first sound and the last; the song never rests)"
fi
