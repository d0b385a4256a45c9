# Shared by the end-to-end scripts that play through the sound server with play_probe (the
# engine without a window): paths, the services (started here when the caller has none), a
# work folder. The caller counts what it starts in the background with bg_started
# (background.bash), and may set `extra_cleanup` to a function run on exit once those have
# ended.

here=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
probe=${TONVIK_BINARY:+$(dirname "$TONVIK_BINARY")/play_probe}
probe=${probe:-$here/build/default/play_probe}
song=${TONVIK_TEST_MIDI:-$here/tests/data/midi}/piano/TheEntertainer.mid
soundfont=/usr/share/sounds/sf2/TimGM6mb.sf2
[ -f "$soundfont" ] || soundfont=""
[ -x "$probe" ] || { echo "needs $probe (build the play_probe target)" >&2; exit 1; }

source "$here/scripts/services.sh"
started_here=""
if [ -z "${TONVIK_SERVICES_DIR:-}" ] || ! pactl info >/dev/null 2>&1; then
  services_start
  started_here=1
fi
sink=${TONVIK_SINK:-tonvik_null}
source "$here/tests/e2e/background.bash"
work=$(mktemp -d /tmp/tonvik-e2e-probe.XXXXXX)
extra_cleanup=""
cleanup() {
  bg_stop_all
  if [ -n "$extra_cleanup" ]; then $extra_cleanup; fi
  rm -rf "$work"
  [ -n "$started_here" ] && services_stop || true
}
trap cleanup EXIT

# For the scripts that take the sound server down: whatever happened, the next test finds
# one. Set as `extra_cleanup`.
keep_sound_server() { pactl info >/dev/null 2>&1 || services_restart_pulse || true; }

# Checks play_probe's position trace (in its output FILE) over an outage of the output: the
# position never goes back, never jumps past the outage, stands still for at least
# MIN_STILL ticks of 250 ms, and moves on by at least a second after it.
check_outage_trace() {
  local file=$1 min_still=$2
  awk '/^trace:/ { $1 = ""; print }' "$file" | awk -v need="$min_still" '{
    still = 0; longest = 0; moved_after = 0
    for (i = 2; i <= NF; ++i) {
      step = $i - $(i - 1)
      if (step < 0) { print "FAIL: the position went back at " i; exit 1 }
      if (step > 600) { print "FAIL: the position jumped by " step " ms at " i; exit 1 }
      if (step == 0) { still++; if (still > longest) longest = still } else { if (longest >= need) moved_after += step; still = 0 }
    }
    if (longest < need) { print "FAIL: no outage seen (longest stand-still " longest " ticks)"; exit 1 }
    if (moved_after < 1000) { print "FAIL: the song did not go on after the outage (" moved_after " ms)"; exit 1 }
    print "outage: " longest " ticks still; " moved_after " ms played after it"
  }'
}
