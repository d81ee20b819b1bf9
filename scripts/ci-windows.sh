#!/bin/bash
# The Windows part of CI, run on Debian 12: cross-builds the 32-bit release
# (build-win32) and the 64-bit test build (build-win64) with MinGW-w64, checks
# the resources and imports of the programs, and runs the Windows test suites
# under wine64. Usage: scripts/ci-windows.sh   (as root, or with sudo rights)
set -euo pipefail

cd "$(dirname "$0")/.."
. scripts/lib.sh
started=$(date +%s)
step() { echo "== $* ($(($(date +%s) - started)) s)"; }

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
install_missing "${VARNEL_WINDOWS_PACKAGES[@]}"

step "building the 32-bit release (build-win32)"
build_win32_release

step "starting Wine"
# The test build lists its tests by running them, so Wine is needed from here.
start_wine

step "building the 64-bit test build (build-win64)"
build_win64_tests

step "checking the programs"
x86_64-w64-mingw32-objdump -f build-win32/bin/varnel.exe | grep -q "file format pei-i386" ||
  { echo "FAIL: build-win32/bin/varnel.exe is not a 32-bit program"; exit 1; }
for exe in build-win32/bin/{varnel,varnel-pack,luac50}.exe build-win64/bin/{varnel,varnel-pack,luac50}.exe; do
  check_imports "$exe"
done
check_resources build-win32/bin/varnel.exe

step "running the tests under wine64"
run_windows_tests

step "done"
