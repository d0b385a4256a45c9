#!/usr/bin/env bash
# How close the player comes to the floor: what the synthesiser itself costs. Measured in
# one run, each figure beside its reference and the command that gives it:
#   floor        CPU of an offline render of a piano piece, as % of a core per second of music
#   play         the window playing that piece (seconds 5-25) through PulseAudio, then JACK,
#                as % of a core, each in turns with a render for the floor; the ratio
#                play/floor (goal <= 1.5), and per thread: CPU, wake-ups (voluntary context
#                switches) and preemptions a second
#   idle         the window with the song stopped (after the synthesiser has gone quiet), CPU
#                and wake-ups a second over 10 s (goals <= 0.1 % and <= 5)
#   start        process start to the first sound at the sink, median of STARTUP_RUNS in
#                turns with the fluidsynth player (goal <= 0.25x) and the other
#                players of scripts/peers.bash that are installed
#   render       8 songs into a folder (one worker a core) against the same 8 one after
#                another (goal >= 1.8x on 2 cores)
#   load         a dense song (400 notes a second) played through PulseAudio for 15 s while
#                three busy loops keep both cores busy: the longest silence the sink heard
#                (goal: none, 0 ms; the song never rests)
# Prints figures; asserts nothing. The machine's other load shows in every figure: compare
# ratios of one run.
#
#   scripts/bench_floor.sh [BUILD_DIR] [SOUNDFONT]
#   PARTS="floor play jack idle start render load" (all): the parts to run
#   SONG=FILE (claire_de_lune), IDLE_SONG=FILE (bach_846), STARTUP_RUNS=N (5)
#   OTHER_TONVIK=PROGRAM: another build's tonvik, started in the same turns for the start-up
#   figure (an earlier build, to compare), PLAY_SECONDS=N (20), PLAY_ROUNDS=N (3),
#   IDLE_SECONDS=N (10)
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build/default}
soundfont=${2:-/usr/share/sounds/sf2/FluidR3_GM.sf2}
song=${SONG:-$here/tests/data/midi/piano/claire_de_lune.mid}
start_song=$here/tests/data/midi/piano/TheEntertainer.mid
# A name short enough for the panel's title field: a longer one scrolls (3 repaints a second).
idle_song=${IDLE_SONG:-$here/tests/data/midi/piano/bach_846.mid}
parts=${PARTS:-floor play jack idle start render load}
startup_runs=${STARTUP_RUNS:-5}
play_seconds=${PLAY_SECONDS:-20}
play_rounds=${PLAY_ROUNDS:-3}
idle_seconds=${IDLE_SECONDS:-10}
tonvik=$build/tonvik
first_sound=$build/first_sound
probe=$build/play_probe
generate=$build/gen_dense_midi
for program in "$tonvik" "$first_sound" "$probe" "$generate"; do
  [ -x "$program" ] || { echo "bench: build $program first" >&2; exit 2; }
done
[ -e "$soundfont" ] || { echo "bench: no SoundFont $soundfont (package fluid-soundfont-gm)" >&2; exit 2; }
command -v fluidsynth >/dev/null || { echo "bench: needs the package fluidsynth" >&2; exit 2; }

work=$(mktemp -d /tmp/tonvik-floor.XXXXXX)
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
median() { sort -n | awk '{v[NR]=$1} END{ if (NR == 0) print "n/a"; else if (NR % 2) print v[(NR+1)/2]; else printf "%.1f\n", (v[NR/2]+v[NR/2+1])/2 }'; }

# Per thread of PID: "tid name cpu_ns voluntary nonvoluntary", one line each. The CPU time
# is the scheduler's own count in nanoseconds: the 10 ms ticks of /proc/PID/stat would make
# a figure of 1 % over 20 s uncertain by 5 %.
thread_stats() {
  local task
  for task in /proc/"$1"/task/*; do
    [ -r "$task/schedstat" ] || continue
    awk -v tid="${task##*/}" -v comm="$(tr ' ' '_' <"$task/comm")" \
      'FNR == 1 && !seen++ { cpu = $1; next }
       /^voluntary_ctxt_switches/ { v = $2 } /^nonvoluntary_ctxt_switches/ { n = $2 }
       END { print tid, comm, cpu, v, n }' "$task/schedstat" "$task/status" 2>/dev/null || true
  done
}
# Samples PID for SECONDS: prints "cpu% wakeups/s preemptions/s" for the process, then a
# line a thread ("  name: cpu% wakes/s preempts/s").
sample_threads() {
  local pid=$1 seconds=$2
  thread_stats "$pid" >"$work/t0"
  sleep "$seconds"
  thread_stats "$pid" >"$work/t1"
  awk -v s="$seconds" '
    NR == FNR { c[$1] = $3; v[$1] = $4; n[$1] = $5; next }
    { dc = $3 - c[$1]; dv = $4 - v[$1]; dn = $5 - n[$1]
      if (!($1 in c)) { dc = $3; dv = $4; dn = $5 }
      C += dc; V += dv; N += dn
      line[++k] = sprintf("    %-16s cpu %6.3f%%  wake-ups %6.1f/s  preempted %6.1f/s", $2, 100 * dc / 1e9 / s, dv / s, dn / s) }
    END { printf "%.3f %.1f %.1f\n", 100 * C / 1e9 / s, V / s, N / s; for (i = 1; i <= k; ++i) print line[i] }' \
    "$work/t0" "$work/t1"
}
# Starts the window on a song (or none) with the audio driver; sets player.
start_window() {
  local driver=$1
  shift
  "$tonvik" --new-instance --audio-driver "$driver" --soundfont "$soundfont" "$@" >"$work/player.out" 2>&1 &
  player=$!
}
stop_window() {
  kill "$player" 2>/dev/null && wait "$player" 2>/dev/null || true
  player=""
}

echo "song: $song"
echo "soundfont: $soundfont"
echo "machine: $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
echo

length_s=$("$tonvik" --info "$song" | awk '/^length:/ { split($2, t, ":"); n = 0; for (i = 1; i in t; ++i) n = n * 60 + t[i]; print n }')
# The floor: the same song rendered offline, CPU per second of music.
floor_once() {
  /usr/bin/time -o "$work/time" -f '%U %S' "$tonvik" --render "$work/floor.wav" --soundfont "$soundfont" "$song" \
    >/dev/null 2>&1
  awk -v l="$length_s" '{ printf "%.3f\n", 100 * ($1 + $2) / l }' "$work/time"
}
if has floor && ! has play && ! has jack; then
  floors=$(for _ in 1 2 3; do floor_once; done | sort -n | tr '\n' ' ')
  echo "floor: render of ${length_s}s of music: ${floors}% of a core (3 runs)"
  echo "  command: $tonvik --render OUT.wav --soundfont $soundfont $song"
  echo
fi

# Play against the floor in turns, PLAY_ROUNDS times: a render, then the window playing; the
# ratio of each pair, and their median. The machine's other load changes over a minute (one
# run's floor has been seen 50 % above the next's); a pair shares it.
play_cost() {  # driver label
  local round floor cpu wakes preempts ratios=""
  for round in $(seq 1 "$play_rounds"); do
    floor=$(floor_once)
    start_window "$1" "$song"
    sleep 5
    read -r cpu wakes preempts < <(sample_threads "$player" "$play_seconds" | tee "$work/threads" | head -1)
    stop_window
    ratios+="$(ratio "$cpu" "$floor") "
    echo "play $2, round $round: floor ${floor}% of a core; playing ${cpu}% (seconds 5-$((5 + play_seconds)))," \
      "${wakes} wake-ups/s, ${preempts} preemptions/s: $(ratio "$cpu" "$floor")x"
    tail -n +2 "$work/threads"
  done
  echo "  commands: $tonvik --render OUT.wav --soundfont $soundfont $song"
  echo "            $tonvik --new-instance --audio-driver $1 --soundfont $soundfont $song"
  echo "play $2 cost vs floor: median $(echo "$ratios" | tr ' ' '\n' | grep . | median)x of $play_rounds rounds ($ratios) (goal <= 1.5)"
  echo
}
has play && play_cost pulseaudio PulseAudio
has jack && play_cost jack JACK

if has idle; then
  # Nothing playing: the song loaded and stopped through the remote, measured once the
  # synthesiser has been quiet past the sequencer's idle time.
  start_window pulseaudio "$idle_song"
  sleep 2
  dbus-send --session --print-reply --dest=org.mpris.MediaPlayer2.tonvik /org/mpris/MediaPlayer2 \
    org.mpris.MediaPlayer2.Player.Stop >/dev/null 2>&1 || echo "bench: the remote's Stop did not answer" >&2
  sleep 5
  read -r cpu wakes preempts < <(sample_threads "$player" "$idle_seconds" | tee "$work/threads" | head -1)
  stop_window
  echo "idle (stopped, PulseAudio): ${cpu}% of a core, ${wakes} wake-ups/s, ${preempts} preemptions/s over ${idle_seconds}s (goals <= 0.1% and <= 5/s)"
  echo "  command: $tonvik --new-instance --audio-driver pulseaudio $idle_song; then the remote's Stop"
  tail -n +2 "$work/threads"
  echo
fi

if has start; then
  first_sound_ms() {
    "$first_sound" --source "$TONVIK_SINK.monitor" -- "$@" 2>/dev/null | awk '/^first_sound_ms:/{print $2}'
  }
  : >"$work/start_tonvik"
  : >"$work/start_fluidsynth"
  : >"$work/start_other"
  # The other players of the field, in the same turns (scripts/peers.bash).
  mapfile -t other_peers < <(peers_available | grep -vx fluidsynth)
  for peer in "${other_peers[@]}"; do : >"$work/start_$peer"; done
  other=${OTHER_TONVIK:-}
  for _ in $(seq 1 "$startup_runs"); do
    first_sound_ms "$tonvik" --new-instance --audio-driver pulseaudio --soundfont "$soundfont" "$start_song" \
      >>"$work/start_tonvik" || true
    if [ -n "$other" ]; then
      first_sound_ms "$other" --new-instance --audio-driver pulseaudio --soundfont "$soundfont" "$start_song" \
        >>"$work/start_other" || true
    fi
    first_sound_ms fluidsynth -a pulseaudio -i -q "$soundfont" "$start_song" >>"$work/start_fluidsynth" || true
    for peer in "${other_peers[@]}"; do
      peer_play_command "$peer" "$start_song"
      first_sound_ms "${cmd[@]}" >>"$work/start_$peer" || true
    done
  done
  st=$(median <"$work/start_tonvik")
  sf=$(median <"$work/start_fluidsynth")
  echo "start to first sound tonvik:     median ${st} ms ($(sort -n "$work/start_tonvik" | tr '\n' ' '))"
  echo "start to first sound fluidsynth: median ${sf} ms ($(sort -n "$work/start_fluidsynth" | tr '\n' ' '))"
  echo "  commands: first_sound -- $tonvik --new-instance --audio-driver pulseaudio --soundfont $soundfont $start_song"
  echo "            first_sound -- fluidsynth -a pulseaudio -i -q $soundfont $start_song"
  echo "start to first sound vs fluidsynth: $(ratio "$st" "$sf")x (goal <= 0.25)"
  for peer in "${other_peers[@]}"; do
    sp=$(median <"$work/start_$peer")
    peer_play_command "$peer" "$start_song"
    echo "start to first sound $peer: median ${sp} ms ($(sort -n "$work/start_$peer" | tr '\n' ' ')); tonvik vs $peer $(ratio "$st" "$sp")x"
    echo "  command: first_sound -- ${cmd[*]}"
  done
  if [ -n "$other" ]; then
    so=$(median <"$work/start_other")
    echo "start to first sound $other: median ${so} ms ($(sort -n "$work/start_other" | tr '\n' ' ')); vs fluidsynth $(ratio "$so" "$sf")x"
  fi
  echo
fi

if has render; then
  # Eight songs, one after another and then into a folder with a worker a core.
  mapfile -t songs < <(ls "$here"/tests/data/midi/piano/*.mid | head -8)
  rm -rf "$work/one" "$work/all"
  mkdir -p "$work/one"
  cpu_of() { awk '{print $1 + $2}' "$work/time"; }
  begin=$(date +%s.%N)
  serial_cpu=0
  for s in "${songs[@]}"; do
    /usr/bin/time -o "$work/time" -f '%U %S' "$tonvik" --render "$work/one/$(basename "$s" .mid).flac" \
      --soundfont "$soundfont" "$s" >/dev/null 2>&1
    serial_cpu=$(awk -v a="$serial_cpu" -v b="$(cpu_of)" 'BEGIN{print a + b}')
  done
  serial=$(awk -v b="$begin" -v e="$(date +%s.%N)" 'BEGIN{printf "%.2f", e - b}')
  begin=$(date +%s.%N)
  /usr/bin/time -o "$work/time" -f '%U %S' "$tonvik" --render "$work/all/" --soundfont "$soundfont" "${songs[@]}" \
    >/dev/null 2>&1 || echo "bench: the folder render failed" >&2
  parallel=$(awk -v b="$begin" -v e="$(date +%s.%N)" 'BEGIN{printf "%.2f", e - b}')
  parallel_cpu=$(cpu_of)
  echo "render 8 songs one after another: ${serial}s (cpu ${serial_cpu}s, $(ratio "$serial_cpu" "$serial") cores busy);" \
    "into a folder: ${parallel}s (cpu ${parallel_cpu}s, $(ratio "$parallel_cpu" "$parallel") cores busy;" \
    "$(ls "$work/all" | wc -l) files, $(nproc) cores, load $(cut -d' ' -f1 /proc/loadavg))"
  echo "  (the kernel shares the cores between sessions: while other sessions keep them busy, one" \
    "program's threads together get no more than its session's share, and the speed-up cannot show)"
  echo "  commands: for each: $tonvik --render DIR/NAME.flac --soundfont $soundfont SONG"
  echo "            $tonvik --render DIR/ --soundfont $soundfont SONG..."
  echo "folder render speed-up: $(ratio "$serial" "$parallel")x (goal >= 1.8 on 2 cores)"
fi

if has load; then
  "$generate" --notes-per-second 400 "$work/dense.mid" 8000 4 >/dev/null
  for _ in 1 2 3; do
    sh -c 'while :; do :; done' &
    busy+=($!)
  done
  parec -d "$TONVIK_SINK.monitor" --raw --format=s16le --rate=44100 --channels=2 >"$work/heard.raw" &
  recorder=$!
  sleep 0.3
  "$probe" --driver pulseaudio --soundfont "$soundfont" --settle-ms 500 --seconds 15 "$work/dense.mid" \
    >"$work/probe.txt" 2>&1 || echo "bench: play_probe failed" >&2
  sleep 0.3
  kill "$recorder" "${busy[@]}" 2>/dev/null || true
  wait "$recorder" "${busy[@]}" 2>/dev/null || true
  busy=()
  echo
  echo "load: 15 s of a dense song through PulseAudio beside three busy loops ($(nproc) cores):"
  "$probe" --longest-silence "$work/heard.raw" | sed 's/^/  /' || true
  echo "  commands: gen_dense_midi --notes-per-second 400 dense.mid 8000 4;" \
    "play_probe --driver pulseaudio --soundfont $soundfont --seconds 15 dense.mid, recorded with parec"
  echo "  (goal: the longest silence between the first sound and the last is 0 ms)"
fi
