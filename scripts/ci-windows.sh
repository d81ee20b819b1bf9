#!/bin/bash
# The Windows part of CI, run on Debian 12: cross-builds the 32-bit release
# (build-win32) and the 64-bit test build (build-win64) with MinGW-w64, checks
# the resources and imports of the programs, and runs the Windows test suites
# under wine64. Usage: scripts/ci-windows.sh   (as root, or with sudo rights)
set -euo pipefail

cd "$(dirname "$0")/.."
root=$PWD
started=$(date +%s)
step() { echo "== $* ($(($(date +%s) - started)) s)"; }

packages=(cmake make g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix
          binutils-mingw-w64-i686 googletest wine64 icoutils xvfb)

install_packages() {
  local missing=()
  for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return
  local sudo=""
  [ "$(id -u)" -eq 0 ] || sudo=sudo
  # Another apt run may hold the lock for a while; wait for it.
  for attempt in 1 2 3 4 5 6 7 8 9 10; do
    if $sudo env DEBIAN_FRONTEND=noninteractive apt-get update -q &&
       $sudo env DEBIAN_FRONTEND=noninteractive \
         apt-get install -y -q --no-install-recommends "${missing[@]}"; then
      return
    fi
    echo "apt-get failed (attempt $attempt); retrying in 30 s"
    sleep 30
  done
  exit 1
}

# Cross-builds GoogleTest from Debian's sources once per build folder.
build_gtest() {
  local build=$1 toolchain=$2
  [ -f "$build/gtest/lib/cmake/GTest/GTestConfig.cmake" ] && return
  cmake -S /usr/src/googletest -B "$build/googletest" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE=Release -DBUILD_GMOCK=OFF -DINSTALL_GTEST=ON \
    -DCMAKE_INSTALL_PREFIX="$build/gtest" > /dev/null
  cmake --build "$build/googletest" -j2 > /dev/null
  cmake --install "$build/googletest" > /dev/null
}

# Fails unless `exe` imports nothing but DLLs that come with Windows.
check_imports() {
  local exe=$1 dll
  for dll in $(x86_64-w64-mingw32-objdump -p "$exe" | awk '/DLL Name:/ {print $3}'); do
    case "${dll,,}" in
      kernel32.dll|user32.dll|gdi32.dll|comctl32.dll|shell32.dll|advapi32.dll|msvcrt.dll) ;;
      *) echo "FAIL: $exe needs $dll"; return 1 ;;
    esac
  done
}

# Fails unless varnel.exe carries the manifest and icon as released.
check_resources() {
  local exe=$1 listing manifest icon
  listing=$(wrestool -l "$exe")
  echo "$listing"
  grep -q -- "--type=24 --name=1 --language=2057 " <<< "$listing" ||
    { echo "FAIL: no manifest 1 in language 2057"; return 1; }
  manifest=$(wrestool -x --raw --type=24 --name=1 --language=2057 "$exe")
  grep -q '<requestedExecutionLevel level="requireAdministrator"/>' <<< "$manifest" ||
    { echo "FAIL: the manifest does not require administrator rights"; return 1; }
  grep -q 'name="Microsoft.Windows.Common-Controls" version="6.0.0.0"' <<< "$manifest" ||
    { echo "FAIL: the manifest does not ask for common controls 6"; return 1; }
  grep -q -- "--type=14 --name='MAINICON' --language=2057 " <<< "$listing" ||
    { echo "FAIL: no icon group MAINICON in language 2057"; return 1; }
  icon=$(wrestool -x --type=14 --name=MAINICON --language=2057 "$exe" | icotool -l -)
  echo "$icon"
  [ "$icon" = "--icon --index=1 --width=32 --height=32 --bit-depth=24 --palette-size=0" ] ||
    { echo "FAIL: MAINICON is not one 32 x 32 24-bit image"; return 1; }
}

step "installing packages"
install_packages

step "building the 32-bit release (build-win32)"
cmake -S . -B build-win32 -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-i686.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DVARNEL_BUILD_TESTS=OFF > /dev/null
cmake --build build-win32 -j2

step "starting Wine"
# The test build lists its tests by running them, so Wine is needed from here.
mkdir -p build-win64/wineprefix
# The window tests need a display, and Wine takes it when it starts.
Xvfb -displayfd 3 -nolisten tcp -screen 0 1024x768x24 3> build-win64/display 2> /dev/null &
xvfb=$!
for _ in $(seq 100); do [ -s build-win64/display ] && break; sleep 0.1; done
export DISPLAY=":$(head -n 1 build-win64/display)"
export WINEPREFIX="$root/build-win64/wineprefix"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
# A wineserver that stays, primed once, spares every test Wine's start-up.
/usr/lib/wine/wineserver -p
trap '/usr/lib/wine/wineserver -k || true; kill $xvfb || true' EXIT
/usr/lib/wine/wine64 wineboot -i > /dev/null 2>&1

step "building the 64-bit test build (build-win64)"
build_gtest "$root/build-win64" "$root/cmake/mingw-x86_64.cmake"
cmake -S . -B build-win64 -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-x86_64.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_CROSSCOMPILING_EMULATOR=/usr/lib/wine/wine64 \
  -DGTest_DIR="$root/build-win64/gtest/lib/cmake/GTest" > /dev/null
cmake --build build-win64 -j2

step "checking the programs"
x86_64-w64-mingw32-objdump -f build-win32/bin/varnel.exe | grep -q "file format pei-i386" ||
  { echo "FAIL: build-win32/bin/varnel.exe is not a 32-bit program"; exit 1; }
for exe in build-win32/bin/{varnel,varnel-pack,luac50}.exe build-win64/bin/{varnel,varnel-pack,luac50}.exe; do
  check_imports "$exe"
done
check_resources build-win32/bin/varnel.exe

step "running the tests under wine64"
# Wine now and then fails to start a process under load ("Internal error");
# one more try tells that from a real failure, which fails both times.
ctest --test-dir build-win64 --output-on-failure -j2 --repeat until-pass:2

step "done"
