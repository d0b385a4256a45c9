# Shared by the end-to-end scripts that play through the sound server with play_probe (the
# engine without a window): paths, the services (started here when the caller has none), a
# work folder. The caller may set `extra_cleanup` to a function run on exit.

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
work=$(mktemp -d /tmp/tonvik-e2e-probe.XXXXXX)
extra_cleanup=""
cleanup() {
  if [ -n "$extra_cleanup" ]; then $extra_cleanup; fi
  rm -rf "$work"
  [ -n "$started_here" ] && services_stop || true
}
trap cleanup EXIT
