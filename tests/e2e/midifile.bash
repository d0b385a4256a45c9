# Small Standard MIDI Files written from the shell, for the end-to-end tests and the
# benchmarks that need songs of an exact shape.

# A number as a MIDI file's variable-length quantity, in hex bytes ("87 40" for 960).
vlq() {
  local value=$1 out
  out=$(printf '%02x' $(( value & 127 )))
  value=$(( value >> 7 ))
  while [ "$value" -gt 0 ]; do
    out="$(printf '%02x' $(( (value & 127) | 128 ))) $out"
    value=$(( value >> 7 ))
  done
  echo "$out"
}
# Writes a Standard MIDI File of format 0, 480 ticks a quarter at the default 120 beats a
# minute (960 ticks a second), whose one track holds the events given as hex bytes (its end
# is added): midi_file FILE "00 90 3c 50" "$(vlq 960) 80 3c 40".
midi_file() {
  local file=$1 track n bytes="" b
  shift
  track="$* 00 ff 2f 00"
  n=$(wc -w <<<"$track")
  for b in 4d 54 68 64 00 00 00 06 00 00 00 01 01 e0 4d 54 72 6b \
    $(printf '%02x ' $(( n >> 24 & 255 )) $(( n >> 16 & 255 )) $(( n >> 8 & 255 )) $(( n & 255 ))) $track; do
    bytes+="\\x$b"
  done
  printf '%b' "$bytes" >"$file"
}
