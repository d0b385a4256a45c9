#!/usr/bin/env bash
# Makes sure the Debian packages a task needs are installed.
#   scripts/deps.sh run    what building and playing needs
#   scripts/deps.sh test   that, plus what the tests need
#   scripts/deps.sh bench  that, plus the other players the benchmarks measure against
# As root (or with sudo) it installs what is missing with apt-get; otherwise it prints the
# exact apt-get line and fails. When everything is present it installs nothing.
set -euo pipefail

# What the install test needs: the desktop's validators and databases, GIO's file types as
# file managers see them, and the Debian package tools (cpack's dpkg-shlibdeps, lintian).
install_test_packages=(desktop-file-utils appstream xdg-utils libfile-mimeinfo-perl
                       shared-mime-info libglib2.0-bin dpkg-dev lintian)
run_packages=(cmake ninja-build g++ pkg-config qt6-base-dev libgl-dev libfluidsynth-dev
              libsndfile1-dev libebur128-dev libjack-jackd2-dev libpipewire-0.3-dev libpulse-dev libxcb1-dev libwayland-dev libuchardet-dev
              libwildmidi-dev fluid-soundfont-gm)
test_packages=(clang libclang-rt-14-dev libgtest-dev libgmock-dev libbenchmark-dev
               timgm6mb-soundfont pulseaudio pulseaudio-utils xvfb x11-utils xdotool openbox
               imagemagick sox fluidsynth dbus playerctl jackd2 pipewire pipewire-bin
               wireplumber at-spi2-core python3-pyatspi
               qt6-translations-l10n weston qt6-wayland)
# The peers of scripts/peers.bash, installed without what they recommend.
bench_packages=(timidity vlc-bin vlc-plugin-base vlc-plugin-fluidsynth)

apt_options=()
case "${1:-run}" in
  run)  wanted=("${run_packages[@]}") ;;
  test) wanted=("${run_packages[@]}" "${test_packages[@]}" "${install_test_packages[@]}") ;;
  bench) apt_options=(--no-install-recommends); wanted=("${run_packages[@]}" "${test_packages[@]}" "${install_test_packages[@]}" "${bench_packages[@]}") ;;
  *) echo "usage: $0 run|test|bench" >&2; exit 2 ;;
esac

missing=()
for p in "${wanted[@]}"; do
  status=$(dpkg-query -W -f='${db:Status-Status}' "$p" 2>/dev/null || true)
  [ "$status" = installed ] || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

line="apt-get install -y ${apt_options[*]} ${missing[*]}"
if [ "$(id -u)" -eq 0 ]; then
  sudo=()
elif command -v sudo >/dev/null 2>&1 && sudo -n true 2>/dev/null; then
  sudo=(sudo)
else
  echo "Tonvik needs these Debian packages. Install them with:" >&2
  echo "  sudo apt-get update && sudo $line" >&2
  exit 1
fi
echo "Installing: ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -q
"${sudo[@]}" apt-get install -y -q "${apt_options[@]}" "${missing[@]}"
