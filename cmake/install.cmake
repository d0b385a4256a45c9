# What `cmake --install` puts under the prefix, and the Debian package CPack makes of it:
#   bin/tonvik
#   share/applications/tonvik.desktop
#   share/metainfo/example.velmora.tonvik.metainfo.xml
#   share/mime/packages/tonvik.xml                       the RMID and game music file types
#   share/icons/hicolor/{16..256}x{16..256}/apps/tonvik.png, scalable/apps/tonvik.svg
#   share/man/man1/tonvik.1.gz
#   share/doc/tonvik/copyright, changelog.gz             (the files Debian asks of a package)
#   share/doc/tonvik/outputs.md, reading.md              (what the man page points to)
include(GNUInstallDirs)

set(TONVIK_MAINTAINER "Velmora <tonvik@velmora.example>")
set(TONVIK_HOMEPAGE "https://velmora.example/tonvik")
set(packaging_dir ${CMAKE_CURRENT_BINARY_DIR}/packaging)

# The icon theme's icons, drawn by the picture generator from the window icon's design.
# Under the sanitizer build the generator is instrumented; a leak in a one-shot tool must
# not fail the build.
set(TONVIK_ICON_SIZES 16 22 32 48 64 128 256)
set(icon_dir ${packaging_dir}/icons)
set(icon_files ${icon_dir}/hicolor/scalable/apps/tonvik.svg)
foreach(size ${TONVIK_ICON_SIZES})
  list(APPEND icon_files ${icon_dir}/hicolor/${size}x${size}/apps/tonvik.png)
endforeach()
add_custom_command(OUTPUT ${icon_files}
  COMMAND ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=0
          $<TARGET_FILE:gen_pictures> --icons ${icon_dir}
  DEPENDS gen_pictures
  COMMENT "Drawing the desktop icons")

# Man pages and the changelog go compressed, as Debian's policy wants them (-n: no name or
# time stamp inside, so the package is the same on every build).
find_program(GZIP_PROGRAM gzip REQUIRED)
# The changelog carries the build day (or SOURCE_DATE_EPOCH), so a rebuild the same day
# leaves it alone.
string(TIMESTAMP TONVIK_PACKAGE_DATE "%a, %d %b %Y 00:00:00 +0000" UTC)
configure_file(${CMAKE_SOURCE_DIR}/resources/tonvik.1 ${packaging_dir}/tonvik.1 @ONLY)
configure_file(${CMAKE_SOURCE_DIR}/resources/debian/changelog.in ${packaging_dir}/changelog @ONLY)
foreach(name tonvik.1 changelog)
  add_custom_command(OUTPUT ${packaging_dir}/${name}.gz
    COMMAND ${GZIP_PROGRAM} -9nkf ${packaging_dir}/${name}
    DEPENDS ${packaging_dir}/${name})
endforeach()

add_custom_target(install_files ALL
  DEPENDS ${icon_files} ${packaging_dir}/tonvik.1.gz ${packaging_dir}/changelog.gz)

install(TARGETS tonvik RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES resources/tonvik.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES resources/example.velmora.tonvik.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES resources/tonvik-mime.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/mime/packages
        RENAME tonvik.xml)
install(DIRECTORY ${icon_dir}/hicolor DESTINATION ${CMAKE_INSTALL_DATADIR}/icons)
install(FILES ${packaging_dir}/tonvik.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES resources/debian/copyright ${packaging_dir}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/tonvik)
# The longer notes the man page points to.
install(FILES docs/outputs.md docs/reading.md DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/tonvik)

# cpack -G DEB (or the `package` target): tonvik_<version>_amd64.deb. The libraries it needs
# come from dpkg-shlibdeps; the SoundFont is named here, as no library links it. The desktop,
# icon and MIME databases are refreshed by the triggers of their own packages, so the
# package needs no maintainer scripts.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tonvik)
set(CPACK_PACKAGE_VENDOR Velmora)
set(CPACK_PACKAGE_CONTACT "${TONVIK_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${TONVIK_MAINTAINER}")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "MIDI file player with an LED panel window")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${TONVIK_HOMEPAGE}")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# libWildMidi converts the music of games (MUS, XMI, HMP, HMI); it is loaded with dlopen when
# such a file is first read, so dpkg-shlibdeps does not see it.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "fluid-soundfont-gm | timgm6mb-soundfont, libwildmidi2")
# Qt's own texts in the desktop's language; Qt's Wayland platform, without which a Wayland
# desktop runs the player through XWayland and one without XWayland cannot show it at all;
# a volume control for the loudspeaker button.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qt6-translations-l10n, qt6-wayland")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "pavucontrol | pwvucontrol | pavucontrol-qt")
# The long description; CPack puts the summary above it and indents it for the control file.
set(CPACK_PACKAGE_DESCRIPTION "Tonvik plays Standard MIDI Files (format 0, 1 and 2) and RIFF RMID files
through the FluidSynth software synthesiser and a General MIDI SoundFont, on
PulseAudio, PipeWire, ALSA, SDL2 or JACK. Its one borderless window, dressed as
an LED panel, shows the song's name, the player's mode and the time, above a
row of eight picture buttons.

From the command line it also prints what a MIDI file holds and renders a song,
faster than real time, into a WAV, FLAC, Ogg Vorbis, Opus or MP3 file.")
include(CPack)
