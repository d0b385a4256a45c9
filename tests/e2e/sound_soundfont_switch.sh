#!/usr/bin/env bash
# Another SoundFont chosen while a dense song plays through PulseAudio: the song goes on from
# its place on the same stream, and the sink hears no silence longer than 300 ms around the
# switch (the measured figure is printed; the switch itself costs well under 100 ms).
set -euo pipefail

source "$(dirname "$0")/probe.bash"
full=/usr/share/sounds/sf2/FluidR3_GM.sf2
[ -n "$soundfont" ] && [ -f "$full" ] || { echo "SKIP: needs timgm6mb-soundfont and fluid-soundfont-gm"; exit 77; }

"$here/scripts/bench_soundfont_switch.sh" "$(dirname "$probe")" "$soundfont" "$full" | tee "$work/bench.txt"
field() { awk -F': ' -v k="$1" '$1 == k { print $2 }' "$work/bench.txt"; }

[ "$(field switch_driver)" = pulseaudio ] || { echo "FAIL: the switch left PulseAudio" >&2; exit 1; }
# The new SoundFont loads while the song plays on: the song moved on by the time that took.
read -r before after <<<"$(field switch_position_ms)"
took=$(field switch_took_ms)
awk -v b="$before" -v a="$after" -v t="$took" 'BEGIN { d = a - b - t; exit !(d > -300 && d < 300) }' \
  || { echo "FAIL: the song did not go on from its place ($before ms, then $after ms, $took ms later)" >&2; exit 1; }
read -r mode_before mode_after <<<"$(field switch_mode)"
# Playing, or still sending the chase on the new synthesiser.
[ "$mode_before" = 2 ] && { [ "$mode_after" = 2 ] || [ "$mode_after" = 3 ]; } \
  || { echo "FAIL: the mode went from $mode_before to $mode_after" >&2; exit 1; }
silence=$(field longest_silence_ms)
awk -v s="$silence" 'BEGIN { exit !(s <= 300) }' \
  || { echo "FAIL: $silence ms of silence at the sink around the switch" >&2; exit 1; }
echo PASS
