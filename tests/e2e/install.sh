#!/usr/bin/env bash
# Installing: `cmake --install` into a throwaway prefix gives a desktop that knows Tonvik
# (the desktop file and the metainfo validate, the file manager's MIDI and RMID files and
# playlists open in it, the man page documents every option), the installed program plays
# and renders, and the Debian package carries the same files and passes lintian.
set -euo pipefail

source "$(dirname "$0")/common.bash"
build=$(dirname "$bin")

# A sanitizer build is not what anyone installs; its binary is tested by the other scripts.
if grep -Eq '^TONVIK_(SANITIZE|TSAN):[A-Z]*=ON' "$build/CMakeCache.txt"; then
  echo "SKIP: sanitizer build"
  exit 77
fi

prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1 \
  || { cat "$work/install.log" >&2; fail "cmake --install failed"; }

installed=(
  bin/tonvik
  share/applications/tonvik.desktop
  share/metainfo/example.velmora.tonvik.metainfo.xml
  share/mime/packages/tonvik.xml
  share/icons/hicolor/scalable/apps/tonvik.svg
  share/man/man1/tonvik.1.gz
  share/doc/tonvik/copyright
  share/doc/tonvik/changelog.gz
)
for size in 16 22 32 48 64 128 256; do
  installed+=("share/icons/hicolor/${size}x${size}/apps/tonvik.png")
  [ "$(identify -format '%wx%h' "$prefix/share/icons/hicolor/${size}x${size}/apps/tonvik.png")" = "${size}x${size}" ] \
    || fail "the ${size} px icon has the wrong size"
done
for f in "${installed[@]}"; do
  [ -s "$prefix/$f" ] || fail "not installed: $f"
done

desktop-file-validate "$prefix/share/applications/tonvik.desktop" || fail "desktop-file-validate"
appstreamcli validate --no-net "$prefix/share/metainfo/example.velmora.tonvik.metainfo.xml" \
  || fail "appstreamcli validate"

# The man page documents every option the program knows.
zcat "$prefix/share/man/man1/tonvik.1.gz" | sed 's/\\-/-/g' >"$work/man.txt"
for option in $("$prefix/bin/tonvik" --help | grep -o -- '--[a-z][a-z-]*' | sort -u); do
  grep -qF -- "$option" "$work/man.txt" || fail "the man page does not describe $option"
done

# A desktop that sees only this prefix and the system, with a private home: the desktop
# database and the MIME database are built from the installed files, as the Debian
# package's triggers build them, and nothing is set as a default by hand.
(
  export XDG_DATA_DIRS="$prefix/share:/usr/share"
  export XDG_DATA_HOME=$work/home/data XDG_CONFIG_HOME=$work/home/config
  export XDG_CONFIG_DIRS=$work/home/config-dirs
  unset XDG_CURRENT_DESKTOP DESKTOP_SESSION KDE_FULL_SESSION GNOME_DESKTOP_SESSION_ID
  mkdir -p "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_CONFIG_DIRS"
  update-desktop-database "$prefix/share/applications"
  update-mime-database "$prefix/share/mime"

  # An RMID file: the song in a RIFF wrapper.
  perl -e 'local $/; my $smf = <STDIN>; my $data = "data" . pack("V", length $smf) . $smf;
           $data .= "\0" if length($smf) % 2;
           print "RIFF", pack("V", 4 + length $data), "RMID", $data' \
    <"$song" >"$work/song.rmi"
  # Playlists too; several files selected start one player with all of them (%F).
  grep -qx 'Exec=tonvik %F' "$prefix/share/applications/tonvik.desktop" || fail "Exec= does not take several files"
  for mime in audio/midi audio/x-midi audio/x-rmid audio/x-mus audio/x-xmidi audio/x-hmp audio/x-hmi \
              audio/x-mpegurl application/vnd.apple.mpegurl application/xspf+xml; do
    answer=$(xdg-mime query default "$mime")
    [ "$answer" = tonvik.desktop ] || fail "xdg-mime query default $mime answers '$answer'"
  done
  answer=$(xdg-mime query filetype "$work/song.rmi")
  [ "$answer" = audio/x-rmid ] || fail "an .rmi file is taken for '$answer'"
  "$prefix/bin/tonvik" --info "$work/song.rmi" >"$work/out" 2>&1 || fail "--info of the RMID file"
  # The music of games, told by its first bytes as well as by its ending: one second of C4
  # in MUS, and the heads of the other formats.
  printf 'MUS\x1a\x08\x00\x10\x00\x01\x00\x00\x00\x00\x00\x00\x00\x90\xbc\x64\x81\x0c\x00\x3c\x60' >"$work/song.mus"
  printf 'FORM\x00\x00\x00\x0eXDIRINFO\x00\x00\x00\x02\x01\x00' >"$work/song.xmi"
  printf 'HMIMIDIP\x00\x00\x00\x00' >"$work/song.hmp"
  printf 'HMI-MIDISONG061595\x00\x00' >"$work/song.hmi"
  # Asked as file managers ask (GIO): an .xmi may also be an XML Metadata Interchange file,
  # which the content tells apart; xdg-mime's Perl fallback goes by the first glob alone.
  printf '<?xml version="1.0"?><XMI xmlns="http://www.omg.org/XMI" version="2.1"/>' >"$work/model.xmi"
  answer=$(gio info -a standard::content-type "$work/model.xmi" | awk '/content-type:/ {print $2}')
  [ "$answer" = text/x-xmi ] || fail "an XML XMI file is taken for '$answer'"
  for pair in mus:audio/x-mus xmi:audio/x-xmidi hmp:audio/x-hmp hmi:audio/x-hmi; do
    for name in "song.${pair%%:*}" "song-${pair%%:*}.bin"; do
      [ -e "$work/$name" ] || cp "$work/song.${pair%%:*}" "$work/$name"
      answer=$(gio info -a standard::content-type "$work/$name" | awk '/content-type:/ {print $2}')
      [ "$answer" = "${pair#*:}" ] || fail "$name is taken for '$answer'"
    done
  done
  "$prefix/bin/tonvik" --info "$work/song.mus" >"$work/out" 2>&1 || fail "--info of the MUS file: $(cat "$work/out")"
  grep -qx 'length_ms: 1000.000' "$work/out" || fail "the MUS file's second: $(cat "$work/out")"
)

# The installed program plays (silently, in real time) under the X server ...
"$prefix/bin/tonvik" --audio-driver null "$song" >"$work/out" 2>&1 &
pid=$!
window=$(find_tonvik_window)
[ "$(window_size "$window")" = 389x149 ] || fail "the main window did not come up"
sleep 1
kill -0 "$pid" 2>/dev/null || fail "tonvik ended while playing"
kill "$pid"
wait "$pid" 2>/dev/null || true
pid=""

# ... and renders.
"$prefix/bin/tonvik" --render "$work/out.wav" --soundfont /usr/share/sounds/sf2/TimGM6mb.sf2 \
  "${TONVIK_TEST_MIDI:-$root/tests/data/midi}/suite/test-c-major-scale.mid" >"$work/out" 2>&1 \
  || fail "--render failed"
[ "$(head -c 4 "$work/out.wav")" = RIFF ] && [ "$(stat -c %s "$work/out.wav")" -gt 44100 ] \
  || fail "the rendered file is not a WAV file with sound in it"

# The Debian package, built once.
version=$("$prefix/bin/tonvik" --version | awk '{print $2}')
cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work/package" >"$work/cpack.log" 2>&1 \
  || { cat "$work/cpack.log" >&2; fail "cpack -G DEB"; }
deb=$work/package/tonvik_${version}_amd64.deb
[ -f "$deb" ] || fail "no $(basename "$deb"): $(ls "$work/package")"

depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
case "$depends" in
  *libfluidsynth*libqt6widgets*|*libqt6widgets*libfluidsynth*) ;;
  *) fail "the dependencies lack the libraries dpkg-shlibdeps finds" ;;
esac
[[ "$depends" == *"fluid-soundfont-gm | timgm6mb-soundfont"* ]] || fail "the dependencies lack the SoundFont"

dpkg-deb -c "$deb" | awk '{print $6}' >"$work/contents"
for f in "${installed[@]}"; do
  grep -qx "./usr/$f" "$work/contents" || fail "the package lacks /usr/$f"
done

# Errors fail the test; warnings are shown.
lintian --fail-on error --tag-display-limit 0 "$deb" >"$work/lintian" 2>&1 || { cat "$work/lintian" >&2; fail "lintian"; }
sed 's/^/lintian: /' "$work/lintian"
echo "PASS"
