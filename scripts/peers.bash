# The other players the benchmarks measure Tonvik against, on the same song and SoundFont,
# through the same private PulseAudio server. Sourced by the bench scripts after
# scripts/services.sh has started the services; needs $work, $soundfont and $tonvik.
#
#   fluidsynth   the FluidSynth command-line player (package fluidsynth)
#   timidity     TiMidity++ with the SoundFont through its "soundfont" directive (package
#                timidity), sounding through ALSA's PulseAudio plug-in
#   vlc          VLC's command-line player with its FluidSynth module (packages vlc-bin,
#                vlc-plugin-base, vlc-plugin-fluidsynth)
#
# PEERS="fluidsynth timidity vlc" (all that are installed): the peers to measure.

peers_all=(fluidsynth timidity vlc)

# The peers that are installed and asked for, in order.
peers_available() {
  local p wanted=${PEERS:-${peers_all[*]}}
  for p in $wanted; do
    case $p in
      fluidsynth) command -v fluidsynth >/dev/null && echo "$p" ;;
      timidity) command -v timidity >/dev/null && echo "$p" ;;
      vlc)
        command -v cvlc >/dev/null &&
          ls /usr/lib/*/vlc/plugins/codec/libfluidsynth_plugin.so >/dev/null 2>&1 && echo "$p"
        ;;
    esac
  done
  return 0
}

# TiMidity++ reads its instruments from a configuration file.
peers_timidity_config() {
  [ -e "$work/timidity.cfg" ] || printf 'soundfont "%s"\n' "$soundfont" >"$work/timidity.cfg"
  echo "$work/timidity.cfg"
}

# VLC refuses to run as root: there it runs as nobody, which needs to reach the private
# server's socket (the server lets anyone in who can open it).
peers_vlc_prefix() {
  if [ "$(id -u)" -eq 0 ]; then
    chmod o+x "$work" "$TONVIK_SERVICES_DIR" "$XDG_RUNTIME_DIR" "$PULSE_RUNTIME_PATH"
    chmod o+rw "$PULSE_RUNTIME_PATH/native"
    chmod o+r "$soundfont" 2>/dev/null || true
    mkdir -p "$work/vlc-home"
    chown 65534:65534 "$work/vlc-home"
    echo "setpriv --reuid=65534 --regid=65534 --clear-groups env HOME=$work/vlc-home"
  fi
}

# Sets the array `cmd` to the command that plays SONG in real time through PulseAudio:
#   peer_play_command NAME SONG
peer_play_command() {
  case $1 in
    tonvik) cmd=("$tonvik" --new-instance --audio-driver pulseaudio --soundfont "$soundfont" "$2") ;;
    fluidsynth) cmd=(fluidsynth -a pulseaudio -i -q "$soundfont" "$2") ;;
    timidity) cmd=(timidity -c "$(peers_timidity_config)" -Os -s 44100 --quiet=2 "$2") ;;
    vlc)
      read -r -a cmd <<<"$(peers_vlc_prefix)"
      cmd+=(cvlc -q --play-and-exit --no-video --aout pulse --soundfont "$soundfont" "$2")
      ;;
  esac
}

# Sets `cmd` to the command that renders SONG offline into the WAV file OUT, or empties it
# for a peer that does not render:
#   peer_render_command NAME SONG OUT
peer_render_command() {
  case $1 in
    tonvik) cmd=("$tonvik" --render "$3" --soundfont "$soundfont" "$2") ;;
    fluidsynth) cmd=(fluidsynth -ni -q -F "$3" -r 44100 -O s16 "$soundfont" "$2") ;;
    timidity) cmd=(timidity -c "$(peers_timidity_config)" -Ow -s 44100 --quiet=2 -o "$3" "$2") ;;
    *) cmd=() ;;
  esac
}
