#!/usr/bin/env bash
# Runs the test suites again and again on a busy machine, to bring out tests
# that pass only when the machine is idle: the Linux suite (ctest on build/)
# ROUNDS times in a row, then the Windows suites (build-win64, under Wine)
# WINE_ROUNDS times, each test once, never a second try. Beside them the
# whole time: two processor hogs and a disk writer (dd writing and deleting
# 300 MB in a temporary folder, over and over). Stops at the first failing
# round with the failing tests' output; prints a summary of the rounds.
#
# Usage: scripts/stress-tests.sh [--no-build] [--no-windows]
#   --no-build    take build/ and build-win64/ as they are (install and build
#                 nothing)
#   --no-windows  the Linux suite only
# Environment: ROUNDS (12), WINE_ROUNDS (3).
# Installs and builds like scripts/test.sh and scripts/ci-windows.sh: as root,
# or with sudo rights. Not part of CI.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib.sh

build=1
windows=1
for option in "$@"; do
  case $option in
    --no-build) build=0 ;;
    --no-windows) windows=0 ;;
    *) echo "usage: stress-tests.sh [--no-build] [--no-windows]" >&2; exit 2 ;;
  esac
done
ROUNDS=${ROUNDS:-12}
WINE_ROUNDS=${WINE_ROUNDS:-3}
[ "$windows" = 1 ] || WINE_ROUNDS=0

logs=$(mktemp -d)
on_exit "rm -rf '$logs'"
summary=()
started=$SECONDS

print_summary() {
  echo "== summary ($((SECONDS - started)) s)"
  local line
  for line in "${summary[@]}"; do echo "$line"; done
}

# The processor hogs and the disk writer, beside the rounds of each suite
# (not beside its build).
load_pids=()
load_scratch=""
start_load() {
  local i
  load_scratch=$(mktemp -d)
  for i in 1 2; do
    sh -c 'while :; do :; done' &
    load_pids+=($!)
  done
  # The writer stops its dd too when it is told to stop.
  sh -c 'trap "kill \$dd 2> /dev/null; exit 0" TERM
         while :; do
           dd if=/dev/zero of="$1/fill" bs=1M count=300 conv=fsync status=none & dd=$!
           wait $dd
           rm -f "$1/fill"
         done' writer "$load_scratch" &
  load_pids+=($!)
  echo "== load: processor hogs ${load_pids[0]} ${load_pids[1]}, disk writer ${load_pids[2]} in $load_scratch"
}
stop_load() {
  [ ${#load_pids[@]} -gt 0 ] || return 0
  kill "${load_pids[@]}" 2> /dev/null || true
  wait "${load_pids[@]}" 2> /dev/null || true
  rm -rf "$load_scratch"
  load_pids=()
}
on_exit stop_load

# rounds NAME COUNT CTEST_COMMAND...: runs the suite COUNT times; on the first
# failure prints the failing tests' output and the summary, and exits 1.
rounds() {
  local name=$1 count=$2 round t0 log
  shift 2
  for round in $(seq "$count"); do
    t0=$SECONDS
    log=$logs/$name-$round.txt
    echo "== $name round $round of $count"
    if ! "$@" --output-on-failure --stop-on-failure > "$log" 2>&1; then
      # From the first test that did not pass: its status line and output,
      # then ctest's list of the failed tests.
      awk '/\*\*\*|Not Run|Could not find executable/ { shown = 1 } shown' "$log"
      summary+=("$name round $round: FAILED after $((SECONDS - t0)) s")
      print_summary
      exit 1
    fi
    summary+=("$name round $round: $(grep -m1 'tests passed' "$log"), $((SECONDS - t0)) s")
  done
}

if [ "$build" = 1 ]; then
  if [ "$windows" = 1 ]; then scripts/install-deps.sh --windows; else scripts/install-deps.sh; fi
  scripts/build.sh
else
  [ -f build/CTestTestfile.cmake ] || { echo "build/ is not built: run without --no-build" >&2; exit 1; }
fi

start_load
rounds linux "$ROUNDS" ctest --test-dir build -j2
stop_load

if [ "$windows" = 1 ] && [ "$WINE_ROUNDS" -gt 0 ]; then
  if [ "$build" = 0 ] && [ ! -f build-win64/CTestTestfile.cmake ]; then
    echo "build-win64/ is not built: run scripts/ci-windows.sh, or this without --no-build" >&2
    exit 1
  fi
  echo "== starting Wine"
  start_wine
  if [ "$build" = 1 ]; then
    echo "== building the 64-bit test build (build-win64)"
    build_win64_tests
  fi
  start_load
  rounds windows "$WINE_ROUNDS" run_windows_tests
  stop_load
fi

print_summary
