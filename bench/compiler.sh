#!/usr/bin/env bash
# The compiler's own speed: bench/compiler.sh [N]
#
# Builds luac_core (Release) into bench/build-compiler and the program
# bench/compile_bench.cpp against it, makes a tree of N compilable scripts
# (make_tree.py --compilable, default N 2000, kept under WORK for the next
# run), then compiles and dumps every script in memory, one thread, ROUNDS
# times (default 7), and prints MB/s of script text.
#
# The digests of the chunks of the first run on a tree are kept beside it;
# every later run compares its own with them, so a change that alters any
# chunk byte fails the run. Delete the file to take a new baseline.
#
# Environment: ROUNDS (7), WORK (/tmp/varnel-bench), CALLGRIND=1 to also count
# instructions of one round under valgrind (needs the valgrind package).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
repo=$(dirname "$here")
N=${1:-2000}
ROUNDS=${ROUNDS:-7}
WORK=${WORK:-/tmp/varnel-bench}
build=$here/build-compiler

say() { echo "== $*" >&2; }

install_packages() {
  local wanted=(cmake g++ make libc6-dev python3)
  [ "${CALLGRIND:-0}" != 0 ] && wanted+=(valgrind)
  local missing=() p
  for p in "${wanted[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return
  local sudo=""
  [ "$(id -u)" -ne 0 ] && sudo=sudo
  say "installing ${missing[*]}"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends "${missing[@]}"
}

install_packages
say "building luac_core and compile_bench into $build"
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
cmake -S "$repo" -B "$build" -DCMAKE_BUILD_TYPE=Release -DVARNEL_BUILD_TESTS=OFF \
  -DVARNEL_BUILD_GUI=OFF -DCMAKE_CXX_FLAGS=-g "${launcher[@]}" >/dev/null
cmake --build "$build" --target luac_core -j2 >/dev/null
g++ -std=c++20 -O2 -Wall -Wextra -I "$repo/luac/include" -o "$build/compile_bench" \
  "$here/compile_bench.cpp" "$build/luac/libluac_core.a"

tree=$WORK/compilable-$N
if [ ! -d "$tree" ]; then
  say "making $tree"
  mkdir -p "$WORK"
  python3 "$here/make_tree.py" --compilable "$N" "$tree.tmp"
  mv "$tree.tmp" "$tree"
fi

say "compiling $N scripts, $ROUNDS rounds"
baseline=$tree.digests
digests=$WORK/compiler-digests.txt
"$build/compile_bench" --rounds "$ROUNDS" --digests "$digests" "$tree"
if [ ! -f "$baseline" ]; then
  cp "$digests" "$baseline"
  echo "chunk digests saved as the baseline: $baseline"
elif cmp -s "$digests" "$baseline"; then
  echo "chunks: all identical to the baseline ($baseline)"
else
  echo "compiler.sh: chunks differ from the baseline ($baseline):" >&2
  diff "$baseline" "$digests" | head -n 10 >&2
  exit 1
fi

if [ "${CALLGRIND:-0}" != 0 ]; then
  say "one round under callgrind"
  valgrind --tool=callgrind --callgrind-out-file="$WORK/callgrind.out" \
    --toggle-collect='*CompileAll*' \
    "$build/compile_bench" --rounds 1 "$tree" 2>"$WORK/callgrind.log" >/dev/null
  grep -o 'Collected : [0-9]*' "$WORK/callgrind.log" |
    sed 's/Collected :/instructions in one round of compiling and dumping:/'
  echo "(callgrind_annotate $WORK/callgrind.out shows where they go)"
fi
echo "machine: $(nproc) processors, load average $(cut -d' ' -f1-3 /proc/loadavg)"
