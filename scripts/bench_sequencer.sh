#!/usr/bin/env bash
# The sequencer device side by side with FluidSynth's own command-line player, and with the
# other players of scripts/peers.bash that are installed (TiMidity++, VLC), on the same song
# and SoundFont: offline render speed, and peak memory and CPU while playing in real
# time through PulseAudio, CPU while nothing plays, and the time from process start to the
# first sound at the sink for the window program. Prints figures and ratios; asserts
# nothing.
#
#   scripts/bench_sequencer.sh [BUILD_DIR] [SONG] [SOUNDFONT] [SECONDS]
#   STARTUP_RUNS=N (7): start-up runs of each program
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build/default}
song=${2:-$here/tests/data/midi/piano/TheEntertainer.mid}
soundfont=${3:-/usr/share/sounds/sf2/FluidR3_GM.sf2}
seconds=${4:-20}
tonvik=$build/tonvik
probe=$build/play_probe
first_sound=$build/first_sound
startup_runs=${STARTUP_RUNS:-7}
for program in "$tonvik" "$probe" "$first_sound"; do
  [ -x "$program" ] || { echo "bench: build $program first" >&2; exit 2; }
done
command -v fluidsynth >/dev/null || { echo "bench: needs the package fluidsynth" >&2; exit 2; }

work=$(mktemp -d /tmp/tonvik-bench.XXXXXX)
source "$here/scripts/services.sh"
cleanup() { services_stop; rm -rf "$work"; }
trap cleanup EXIT
services_start
source "$here/scripts/peers.bash"
# The other players of the field beside the fluidsynth player (scripts/peers.bash).
mapfile -t other_peers < <(peers_available | grep -vx fluidsynth)

# "wall user sys maxrss_kb" of a command.
measure() {
  /usr/bin/time -o "$work/time" -f '%e %U %S %M' "$@" >/dev/null 2>&1 || true
  cat "$work/time" | tail -1
}
best_wall() {  # runs a command three times, prints the fastest "wall user sys"
  local best="" line
  for _ in 1 2 3; do
    line=$(measure "$@")
    if [ -z "$best" ] || awk -v a="$line" -v b="$best" 'BEGIN{split(a,x," ");split(b,y," ");exit !(x[1]<y[1])}'; then
      best=$line
    fi
  done
  echo "$best"
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN{ if (b > 0) printf "%.2f", a / b; else print "n/a" }'; }

echo "song: $song"
echo "soundfont: $soundfont"
echo "fluidsynth: $(fluidsynth --version 2>/dev/null | head -1)"
echo

# Offline render, same rate, same song, 16-bit WAV.
ours=$(best_wall "$tonvik" --render "$work/ours.wav" --soundfont "$soundfont" "$song")
theirs=$(best_wall fluidsynth -ni -q -F "$work/theirs.wav" -r 44100 -O s16 "$soundfont" "$song")
read -r ow ou os _ <<<"$ours"
read -r tw tu ts _ <<<"$theirs"
echo "render tonvik:      wall ${ow}s  cpu $(awk -v u="$ou" -v s="$os" 'BEGIN{print u+s}')s"
echo "render fluidsynth:  wall ${tw}s  cpu $(awk -v u="$tu" -v s="$ts" 'BEGIN{print u+s}')s"
echo "render speed vs fluidsynth -F (wall): $(ratio "$tw" "$ow")x (goal >= 1.0)"
for peer in "${other_peers[@]}"; do
  peer_render_command "$peer" "$song" "$work/peer.wav"
  [ "${#cmd[@]}" -gt 0 ] || continue
  read -r pw pu ps _ <<<"$(best_wall "${cmd[@]}")"
  echo "render $peer: wall ${pw}s  cpu $(awk -v u="$pu" -v s="$ps" 'BEGIN{print u+s}')s; speed vs $peer (wall): $(ratio "$pw" "$ow")x"
done
echo

# A running program's CPU over $seconds s of steady state (after 4 s of start-up), as a
# percentage of one core, and its peak memory: "cpu_percent peak_kib".
sample() {
  "$@" >/dev/null 2>&1 &
  local pid=$! hz t0 t1 peak
  hz=$(getconf CLK_TCK)
  sleep 4
  t0=$(awk '{print $14 + $15}' "/proc/$pid/stat")
  sleep "$seconds"
  t1=$(awk '{print $14 + $15}' "/proc/$pid/stat")
  peak=$(awk '/^VmHWM/{print $2}' "/proc/$pid/status")
  kill -TERM "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  awk -v a="$t0" -v b="$t1" -v hz="$hz" -v s="$seconds" -v m="$peak" 'BEGIN{printf "%.2f %d\n", 100 * (b - a) / hz / s, m}'
}

# Real-time play through PulseAudio: CPU and peak memory.
read -r ocpu om <<<"$(sample "$probe" --driver pulseaudio --soundfont "$soundfont" --seconds 600 "$song")"
read -r tcpu tm <<<"$(sample fluidsynth -ni -q -a pulseaudio "$soundfont" "$song")"
echo "play tonvik device: peak ${om} KiB  cpu ${ocpu}% of a core"
echo "play fluidsynth:    peak ${tm} KiB  cpu ${tcpu}% of a core"
echo "peak memory vs fluidsynth: $(ratio "$om" "$tm")x (goal <= 0.5)"
echo "cpu vs fluidsynth: $(ratio "$ocpu" "$tcpu")x (goal <= 0.5)"
for peer in "${other_peers[@]}"; do
  peer_play_command "$peer" "$song"
  read -r pcpu pm <<<"$(sample "${cmd[@]}")"
  echo "play $peer: peak ${pm} KiB  cpu ${pcpu}% of a core; tonvik device vs $peer: memory $(ratio "$om" "$pm")x, cpu $(ratio "$ocpu" "$pcpu")x"
done
if [ -x "$tonvik" ] && [ -n "${BENCH_WINDOW:-}" ]; then
  read -r wcpu wm <<<"$(sample "$tonvik" --audio-driver pulseaudio --soundfont "$soundfont" "$song")"
  echo "play tonvik window: peak ${wm} KiB  cpu ${wcpu}% of a core"
  echo "window peak memory vs fluidsynth: $(ratio "$wm" "$tm")x; cpu: $(ratio "$wcpu" "$tcpu")x"
fi
echo

# Nothing playing: the device open on PulseAudio with no song.
read -r icpu _ <<<"$(sample "$probe" --driver pulseaudio --soundfont "$soundfont" --idle --seconds 600)"
echo "idle tonvik device: cpu ${icpu}% of a core (goal < 1%)"
echo

# Start-up to first sound: the window program (under the private X server) and fluidsynth,
# each started by first_sound while it records the sink's monitor, in turns, so that both
# see the same machine. The time counts from the process start to the first sample above
# the threshold at the sink, so it holds the song's lead-in as well, the same for both.
median() { sort -n | awk '{v[NR]=$1} END{ if (NR == 0) print "n/a"; else if (NR % 2) print v[(NR+1)/2]; else printf "%.1f\n", (v[NR/2]+v[NR/2+1])/2 }'; }
first_sound_ms() {
  "$first_sound" --source "$TONVIK_SINK.monitor" -- "$@" | awk '/^first_sound_ms:/{print $2}'
}
: >"$work/startup_tonvik"
: >"$work/startup_fluidsynth"
for peer in "${other_peers[@]}"; do : >"$work/startup_$peer"; done
for _ in $(seq 1 "$startup_runs"); do
  first_sound_ms "$tonvik" --audio-driver pulseaudio --soundfont "$soundfont" "$song" >>"$work/startup_tonvik" || true
  first_sound_ms fluidsynth -a pulseaudio -i -q "$soundfont" "$song" >>"$work/startup_fluidsynth" || true
  for peer in "${other_peers[@]}"; do
    peer_play_command "$peer" "$song"
    first_sound_ms "${cmd[@]}" >>"$work/startup_$peer" || true
  done
done
st=$(median <"$work/startup_tonvik")
sf=$(median <"$work/startup_fluidsynth")
echo "first sound tonvik window: median ${st} ms of $(wc -l <"$work/startup_tonvik") runs ($(sort -n "$work/startup_tonvik" | tr '\n' ' '))"
echo "first sound fluidsynth:    median ${sf} ms of $(wc -l <"$work/startup_fluidsynth") runs ($(sort -n "$work/startup_fluidsynth" | tr '\n' ' '))"
echo "start-up to first sound vs fluidsynth: $(ratio "$st" "$sf")x (goal <= 0.25)"
for peer in "${other_peers[@]}"; do
  sp=$(median <"$work/startup_$peer")
  echo "first sound $peer: median ${sp} ms ($(sort -n "$work/startup_$peer" | tr '\n' ' ')); tonvik vs $peer $(ratio "$st" "$sp")x"
done
