#!/usr/bin/env bash
# The compiler's own speed: bench/compiler.sh [N [REV]]
#
# Builds luac_core (Release) into bench/build-compiler and the program
# bench/compile_bench.cpp against it, makes a tree of N compilable scripts
# (make_tree.py --compilable, default N 2000, kept under WORK for the next
# run), then compiles and dumps every script in memory, one thread, and prints
# MB/s of script text: of processor time (the speed of one core, what other
# programs on the machine change least) and of wall time.
#
# With REV (a git revision, e.g. HEAD~3), REV's luac_core is built too, from
# `git archive` under WORK, and the two run by turns, ROUNDS times each
# (default 7): medians of both and the median of the per-round ratios. The
# chunks of every script must be byte-identical between the two.
#
# Without REV the chunk digests of the first run on a tree are kept beside
# it, and every later run must match them (delete the file for a new
# baseline).
#
# Environment: ROUNDS (7), WORK (/tmp/varnel-bench), CALLGRIND=1 to also count
# the instructions of one round under valgrind (needs the valgrind package).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
repo=$(dirname "$here")
N=${1:-2000}
REV=${2:-}
ROUNDS=${ROUNDS:-7}
WORK=${WORK:-/tmp/varnel-bench}
build=$here/build-compiler

say() { echo "== $*" >&2; }

. "$repo/scripts/lib.sh"
install_packages() {
  local wanted=(cmake g++ make libc6-dev python3)
  [ "${CALLGRIND:-0}" != 0 ] && wanted+=(valgrind)
  install_missing "${wanted[@]}"
}

# build_bench SOURCE_TREE BUILD_DIR: luac_core of SOURCE_TREE, and
# BUILD_DIR/compile_bench linked to it.
build_bench() {
  local src=$1 dir=$2 launcher=()
  command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  # -g only names the lines for callgrind_annotate; the code is the same.
  cmake -S "$src" -B "$dir" -DCMAKE_BUILD_TYPE=Release -DVARNEL_BUILD_TESTS=OFF \
    -DVARNEL_BUILD_GUI=OFF -DCMAKE_CXX_FLAGS=-g "${launcher[@]}" >/dev/null
  cmake --build "$dir" --target luac_core -j2 >/dev/null
  g++ -std=c++20 -O2 -Wall -Wextra -I "$src/luac/include" -o "$dir/compile_bench" \
    "$here/compile_bench.cpp" "$dir/luac/libluac_core.a"
}

# median_of NUMBER...: their median, two decimals.
median_of() {
  python3 -c 'import statistics, sys; print(f"{statistics.median(float(x) for x in sys.argv[1:]):.2f}")' "$@"
}

install_packages
say "building luac_core and compile_bench into $build"
build_bench "$repo" "$build"
new=$build/compile_bench
old=""
if [ -n "$REV" ]; then
  # One folder per commit: `git archive` gives files the commit's time, so a
  # build folder shared between revisions would keep the other one's objects.
  rev_dir=$WORK/compiler-rev/$(git -C "$repo" rev-parse "$REV^{commit}")
  old_src=$rev_dir/src
  say "building $REV's luac_core into $rev_dir"
  if [ ! -d "$old_src" ]; then
    mkdir -p "$old_src.tmp"
    git -C "$repo" archive "$REV" | tar -x -C "$old_src.tmp"
    mv "$old_src.tmp" "$old_src"
  fi
  build_bench "$old_src" "$rev_dir/build"
  old=$rev_dir/build/compile_bench
fi

tree=$WORK/compilable-$N
if [ ! -d "$tree" ]; then
  say "making $tree"
  mkdir -p "$WORK"
  python3 "$here/make_tree.py" --compilable "$N" "$tree.tmp"
  mv "$tree.tmp" "$tree"
fi

# The chunks: every script compiles, and the bytes do not change.
digests=$WORK/compiler-digests.txt
if [ -n "$old" ]; then
  "$old" --rounds 1 --digests "$WORK/compiler-digests-rev.txt" "$tree" >/dev/null
  baseline=$WORK/compiler-digests-rev.txt
  what="$REV's"
else
  baseline=$tree.digests
  what="the baseline's ($baseline)"
fi
"$new" --rounds 1 --digests "$digests" "$tree" >/dev/null
[ -f "$baseline" ] || { cp "$digests" "$baseline"; echo "chunk digests saved as the baseline: $baseline"; }
if cmp -s "$digests" "$baseline"; then
  echo "chunks of all $(wc -l < "$digests") scripts: identical to $what"
else
  echo "compiler.sh: chunks differ from $what:" >&2
  diff "$baseline" "$digests" | head -n 10 >&2
  exit 1
fi

# The timed runs; with REV, by turns, each round starting with the other one.
say "compiling $N scripts, $ROUNDS rounds"
results=$WORK/compiler-runs.txt
: > "$results"
for r in $(seq "$ROUNDS"); do
  order=(new old)
  [ $((r % 2)) = 0 ] && order=(old new)
  for which in "${order[@]}"; do
    [ "$which" = old ] && [ -z "$old" ] && continue
    program=$new
    [ "$which" = old ] && program=$old
    "$program" --rounds 1 "$tree" > "$WORK/compiler-run.txt"
    cpu=$(sed -n 's/^MB\/s of processor time: median \([0-9.]*\).*/\1/p' "$WORK/compiler-run.txt")
    wall=$(sed -n 's/^MB\/s of wall time: median \([0-9.]*\).*/\1/p' "$WORK/compiler-run.txt")
    echo "$which $r $cpu $wall" >> "$results"
  done
done
head -n 1 "$WORK/compiler-run.txt"
for which in new old; do
  [ "$which" = old ] && [ -z "$old" ] && continue
  cpu=$(awk -v w=$which '$1 == w { print $3 }' "$results")
  wall=$(awk -v w=$which '$1 == w { print $4 }' "$results")
  label="this tree"
  [ "$which" = old ] && label=$REV
  echo "$label: MB/s of processor time, median $(median_of $cpu) (runs: $(echo $cpu));" \
       "MB/s of wall time, median $(median_of $wall)"
done
if [ -n "$old" ]; then
  ratios=$(awk '{ v[$1 " " $2] = $3 } END { for (k in v) { split(k, p, " ");
    if (p[1] == "new") print v[k] / v["old " p[2]] } }' "$results")
  echo "this tree / $REV, processor time MB/s: median of the paired rounds $(median_of $ratios)"
fi

if [ "${CALLGRIND:-0}" != 0 ]; then
  for which in new old; do
    [ "$which" = old ] && [ -z "$old" ] && continue
    program=$new
    [ "$which" = old ] && program=$old
    label="this tree"
    [ "$which" = old ] && label=$REV
    say "one round of $label under callgrind"
    valgrind --tool=callgrind --callgrind-out-file="$WORK/callgrind-$which.out" \
      --toggle-collect='*CompileAll*' \
      "$program" --rounds 1 "$tree" 2>"$WORK/callgrind.log" >/dev/null
    echo "$label: instructions in one round of compiling and dumping:" \
      "$(sed -n 's/.*Collected : \([0-9]*\).*/\1/p' "$WORK/callgrind.log")" \
      "(callgrind_annotate $WORK/callgrind-$which.out)"
  done
fi
echo "machine: $(nproc) processors, load average $(cut -d' ' -f1-3 /proc/loadavg)"
