# Shell functions shared by scripts/ and bench/: installing what is missing,
# the builds every script makes the same way, and Wine for the Windows tests.
# Source it with bash:  . "$(dirname "$0")/../scripts/lib.sh"
# Functions that build take paths relative to the repository root and run
# there; $VARNEL_ROOT is that root.

VARNEL_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

# What the Windows builds and their tests under Wine need.
VARNEL_WINDOWS_PACKAGES=(cmake make g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix
                         binutils-mingw-w64-i686 googletest wine64 icoutils xvfb)

# install_missing PACKAGE...: installs those of the Debian packages that are
# not installed yet, with sudo when not root; returns at once when none is
# missing. Another apt run (an unattended upgrade, a parallel script) may hold
# the package lock for a while, so a failed apt-get is tried again, ten times
# 30 s apart, before giving up.
install_missing() {
  local missing=() p attempt sudo=""
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  [ "$(id -u)" -eq 0 ] || sudo=sudo
  echo "Installing: ${missing[*]}" >&2
  for attempt in 1 2 3 4 5 6 7 8 9 10; do
    if $sudo env DEBIAN_FRONTEND=noninteractive apt-get update -qq &&
       $sudo env DEBIAN_FRONTEND=noninteractive \
         apt-get install -y -q --no-install-recommends "${missing[@]}"; then
      return 0
    fi
    echo "apt-get failed (attempt $attempt); retrying in 30 s" >&2
    sleep 30
  done
  echo "could not install: ${missing[*]}" >&2
  return 1
}

# on_exit COMMAND: runs COMMAND when the script exits, after those given
# before it; several scripts' clean-ups share the one EXIT trap this way.
VARNEL_ON_EXIT=()
on_exit() {
  VARNEL_ON_EXIT=("$1" "${VARNEL_ON_EXIT[@]}")
  trap varnel_run_on_exit EXIT
}
varnel_run_on_exit() {
  local command
  for command in "${VARNEL_ON_EXIT[@]}"; do eval "$command" || true; done
}

# Every build below fails on a compiler warning when VARNEL_WARNINGS_AS_ERRORS
# is ON (.ci/run sets it).
varnel_warnings() { echo "-DVARNEL_WARNINGS_AS_ERRORS=${VARNEL_WARNINGS_AS_ERRORS:-OFF}"; }

# build_release DIR [CMAKE_ARGUMENT...]: the Linux Release build into DIR
# (through ccache when it is there).
build_release() {
  local dir=$1 launcher=()
  shift
  command -v ccache > /dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  (cd "$VARNEL_ROOT" &&
     cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Release "$(varnel_warnings)" "${launcher[@]}" "$@" \
       > /dev/null &&
     cmake --build "$dir" -j"$(nproc)")
}

# build_win32_release: the 32-bit Windows release, without tests, into
# build-win32 (what the zip ships).
build_win32_release() {
  (cd "$VARNEL_ROOT" &&
     cmake -S . -B build-win32 -DCMAKE_TOOLCHAIN_FILE="$VARNEL_ROOT/cmake/mingw-i686.cmake" \
       -DCMAKE_BUILD_TYPE=Release -DVARNEL_BUILD_TESTS=OFF "$(varnel_warnings)" > /dev/null &&
     cmake --build build-win32 -j2)
}

# build_win64_tests: the 64-bit Windows build with its test suites into
# build-win64, GoogleTest cross-built from Debian's sources first (once).
# The build lists the tests by running them: start_wine first.
build_win64_tests() {
  local build=$VARNEL_ROOT/build-win64 toolchain=$VARNEL_ROOT/cmake/mingw-x86_64.cmake
  if [ ! -f "$build/gtest/lib/cmake/GTest/GTestConfig.cmake" ]; then
    cmake -S /usr/src/googletest -B "$build/googletest" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
      -DCMAKE_BUILD_TYPE=Release -DBUILD_GMOCK=OFF -DINSTALL_GTEST=ON \
      -DCMAKE_INSTALL_PREFIX="$build/gtest" > /dev/null &&
      cmake --build "$build/googletest" -j2 > /dev/null &&
      cmake --install "$build/googletest" > /dev/null || return 1
  fi
  (cd "$VARNEL_ROOT" &&
     cmake -S . -B build-win64 -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
       -DCMAKE_BUILD_TYPE=Release -DCMAKE_CROSSCOMPILING_EMULATOR="$VARNEL_ROOT/scripts/wine-test.sh" \
       -DGTest_DIR="$build/gtest/lib/cmake/GTest" "$(varnel_warnings)" > /dev/null &&
     cmake --build build-win64 -j2)
}

# start_wine: a virtual display and a primed wineserver for the programs of
# build-win64, with the prefix in build-win64/wineprefix; both are stopped
# when the script exits. Exports DISPLAY, WINEPREFIX, WINEDEBUG and
# WINEDLLOVERRIDES.
start_wine() {
  local build=$VARNEL_ROOT/build-win64 xvfb
  mkdir -p "$build/wineprefix"
  rm -f "$build/display"
  # The window tests need a display, and Wine takes it when it starts.
  Xvfb -displayfd 3 -nolisten tcp -screen 0 1024x768x24 3> "$build/display" 2> /dev/null &
  xvfb=$!
  on_exit "kill $xvfb 2> /dev/null"
  local deadline=$((SECONDS + 10))
  until [ -s "$build/display" ]; do
    kill -0 "$xvfb" 2> /dev/null && [ $SECONDS -lt $deadline ] ||
      { echo "Xvfb did not start" >&2; return 1; }
    sleep 0.1
  done
  export DISPLAY=":$(head -n 1 "$build/display")"
  export WINEPREFIX="$build/wineprefix"
  export WINEDEBUG=-all
  export WINEDLLOVERRIDES="mscoree,mshtml="
  # A wineserver that stays, primed once, spares every test Wine's start-up.
  /usr/lib/wine/wineserver -p
  on_exit "/usr/lib/wine/wineserver -k"
  /usr/lib/wine/wine64 wineboot -i > /dev/null 2>&1
}

# run_windows_tests [CTEST_ARGUMENT...]: the suites of build-win64 under
# wine64, once (after start_wine).
run_windows_tests() {
  # A test that crashes under Wine waits in its debugger: cut it off.
  ctest --test-dir "$VARNEL_ROOT/build-win64" --output-on-failure --timeout 300 -j2 "$@"
}

# The screenshot scripts: screenshot_game DIR makes the small workspace they
# show (DIR/source/...), and shot FILE [WxH] captures the top-left of the
# screen into $out/FILE.
screenshot_game() {
  mkdir -p "$1/source/maps/town" "$1/source/ui"
  printf 'print("hello")\n' > "$1/source/main.lua"
  printf 'return { name = "meadow" }\n' > "$1/source/maps/meadow.lua"
  printf 'local stalls = { "fish", "bread" }\nreturn stalls\n' > "$1/source/maps/town/market.lua"
  printf 'hud = { visible = true }\n' > "$1/source/ui/hud.lua"
}
shot() { import -window root -crop "${2:-600x510}+30+30" +repage "$out/$1"; }
