#!/usr/bin/env bash
# Installs what building and testing need on Debian 12. Packages already
# present are skipped, so a second run costs nothing.
set -euo pipefail
. "$(dirname "$0")/lib.sh"

packages=(
  cmake g++ make libgtest-dev          # the build and the test runner
  libxxhash-dev                        # the record's hash (its header, also for Windows builds)
  qt6-base-dev fonts-dejavu-core       # the window program
  librsvg2-bin                         # its icons, drawn at build time
  xvfb xauth                           # the window test under a real X server
  man-db                               # the man-page test
)
for option in "$@"; do
  case $option in
    --bench) packages+=(rsync hyperfine python3-xlib xdotool x11-utils) ;;
    # scripts/screenshots.sh: a real window under Xvfb, driven and captured.
    --screenshots) packages+=(xdotool imagemagick openbox x11-utils) ;;
    # scripts/package.sh and scripts/check-packages.sh: the .deb, the
    # Windows zip, and the checks of both.
    --package) packages+=(dpkg-dev zip unzip desktop-file-utils appstream lintian
                          g++-mingw-w64-i686-posix binutils-mingw-w64-i686) ;;
    # scripts/ci-windows.sh and scripts/stress-tests.sh: the cross builds
    # and Wine.
    --windows) packages+=("${VARNEL_WINDOWS_PACKAGES[@]}") ;;
    *) echo "usage: install-deps.sh [--bench] [--screenshots] [--package] [--windows]" >&2; exit 2 ;;
  esac
done

install_missing "${packages[@]}"
