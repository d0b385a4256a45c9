#!/usr/bin/env bash
# Builds Tonvik (release build) and installs it under PREFIX, /usr/local by default:
# the program, its desktop entry, icons, AppStream metainfo, the RMID and game music file
# types and the man page. Then it refreshes the desktop's databases of that prefix so that
# file managers offer Tonvik for MIDI files at once.
#   scripts/install.sh [PREFIX]        e.g. scripts/install.sh ~/.local
set -euo pipefail
cd "$(dirname "$0")/.."
prefix=${1:-/usr/local}
scripts/deps.sh run

cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc)" --target tonvik install_files

# A prefix the user cannot write to (/usr/local) is installed into with sudo.
existing=$prefix
while [ ! -e "$existing" ]; do existing=$(dirname "$existing"); done
as_root=()
if [ ! -w "$existing" ] && [ "$(id -u)" -ne 0 ]; then as_root=(sudo); fi

"${as_root[@]}" cmake --install build/default --prefix "$prefix"

share=$prefix/share
if command -v update-desktop-database >/dev/null 2>&1; then
  "${as_root[@]}" update-desktop-database -q "$share/applications" || true
fi
if command -v update-mime-database >/dev/null 2>&1; then
  "${as_root[@]}" update-mime-database "$share/mime" || true
fi
if command -v gtk-update-icon-cache >/dev/null 2>&1 && [ -f "$share/icons/hicolor/index.theme" ]; then
  "${as_root[@]}" gtk-update-icon-cache -q -t "$share/icons/hicolor" || true
fi
echo "Installed Tonvik under $prefix"
