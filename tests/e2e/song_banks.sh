#!/usr/bin/env bash
# Where a song's sounds come from, as a user meets it: an RMID file's INFO list names the
# song and its artist to the desktop's media controls (playerctl) and to --info; a bank
# beside the song, or the folder's own, is the one --info names, unless the setting
# BanksBesideSongs=0 in Tonvik.conf turns that off.
set -euo pipefail

source "$(dirname "$0")/common.bash"
needs_remote
export XDG_CONFIG_HOME=$work/config
mkdir -p "$XDG_CONFIG_HOME/Velmora"
printf '[General]\nMixer=/usr/bin/true\n' >"$XDG_CONFIG_HOME/Velmora/Tonvik.conf"

# A chunk of a RIFF file from hex bytes: its id, its size (little-endian), its bytes, a pad.
le32() { printf '%02x %02x %02x %02x' $(( $1 & 255 )) $(( $1 >> 8 & 255 )) $(( $1 >> 16 & 255 )) $(( $1 >> 24 & 255 )); }
hex_of() { printf '%s' "$1" | od -An -tx1 | tr -s ' \n' ' '; }
chunk() {
  local id=$1 data=$2 n
  n=$(wc -w <<<"$data")
  printf '%s %s %s' "$(hex_of "$id")" "$(le32 "$n")" "$data"
  [ $(( n % 2 )) -eq 0 ] || printf ' 00'
}
write_hex() {
  local b bytes=""
  for b in $2; do bytes+="\\x$b"; done
  printf '%b' "$bytes" >"$1"
}

# Ten seconds of one note, wrapped in an RMID file with an INFO list.
midi_file "$work/bare.mid" "00 90 3c 50" "$(vlq 9600) 80 3c 40"
smf=$(od -An -tx1 -v "$work/bare.mid" | tr -s ' \n' ' ')
info=$(chunk LIST "$(hex_of INFO) $(chunk INAM "$(hex_of 'Info Title') 00") $(chunk IART "$(hex_of 'Info Artist') 00")")
body="$(hex_of RMID) $(chunk data "$smf") $info"
write_hex "$work/titled.rmi" "$(chunk RIFF "$body")"

"$bin" --info "$work/titled.rmi" >"$work/info" || fail "--info failed"
grep -qx 'title: Info Title' "$work/info" || fail "--info: $(cat "$work/info")"
grep -qx 'author: Info Artist' "$work/info" || fail "--info: $(cat "$work/info")"

"$bin" --audio-driver null --new-instance --soundfont "$soundfont" "$work/titled.rmi" >"$work/out" 2>&1 &
pid=$!
wait_for "status" Playing pc status
wait_for "xesam:title" "Info Title" pc metadata xesam:title
wait_for "xesam:artist" "Info Artist" pc metadata xesam:artist
kill "$pid"
wait "$pid" 2>/dev/null || true
pid=""
echo "INFO's name and artist reach --info and the media controls"

# Banks beside songs: a song's own, else its folder's.
mkdir -p "$work/Album"
cp "$work/bare.mid" "$work/Album/one.mid"
cp "$work/bare.mid" "$work/Album/two.mid"
cp "$soundfont" "$work/Album/one.sf2"
cp "$soundfont" "$work/Album/Album.sf2"
bank_line() { "$bin" --info "$1" | sed -n 's/^bank: //p'; }
[ "$(bank_line "$work/Album/one.mid")" = "$work/Album/one.sf2, beside the song" ] ||
  fail "one.mid: bank '$(bank_line "$work/Album/one.mid")'"
[ "$(bank_line "$work/Album/two.mid")" = "$work/Album/Album.sf2, the folder's" ] ||
  fail "two.mid: bank '$(bank_line "$work/Album/two.mid")'"
[ -z "$(bank_line "$work/bare.mid")" ] || fail "bare.mid: bank '$(bank_line "$work/bare.mid")'"
printf 'BanksBesideSongs=0\n' >>"$XDG_CONFIG_HOME/Velmora/Tonvik.conf"
[ -z "$(bank_line "$work/Album/one.mid")" ] || fail "turned off, one.mid: bank '$(bank_line "$work/Album/one.mid")'"
echo "a bank beside the song, else the folder's, is named; the setting turns them off"
echo PASS
