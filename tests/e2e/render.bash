# The set-up the render scripts share: no window and no sound server, only the program, the
# SoundFont, a throwaway folder ($work) and fail(), which shows the program's stderr
# ($work/err) with the reason.
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
bin=${TONVIK_BINARY:-$root/build/default/tonvik}
soundfont=/usr/share/sounds/sf2/TimGM6mb.sf2
[ -f "$soundfont" ] || { echo "SKIP: needs the package timgm6mb-soundfont"; exit 77; }
source "$root/tests/e2e/midifile.bash"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; [ -s "$work/err" ] && sed 's/^/  tonvik: /' "$work/err" >&2; exit 1; }
