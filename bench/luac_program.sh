#!/usr/bin/env bash
# luac50 as a program, this tree against another revision, by turns in one
# run: bench/luac_program.sh REV [FILES [HUGE_BYTES]]
#
# Builds this tree's luac50 into bench/build-luac50 and REV's (from
# `git archive`) into $WORK/luac50-rev/COMMIT, writes FILES (100) add-on
# style scripts with luac_corpus.py plus one data script of HUGE_BYTES
# (3500000; 0 for none) under $WORK (kept for the next run), and runs
# luac_ab.py on them: chunks compared byte for byte, then ROUNDS (7) rounds
# of a process per script, the huge script alone (time, peak memory) and
# STARTS (500) starts on an empty script.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
repo=$(dirname "$here")
REV=${1:?usage: bench/luac_program.sh REV [FILES [HUGE_BYTES]]}
FILES=${2:-100}
HUGE=${3:-3500000}
ROUNDS=${ROUNDS:-7}
STARTS=${STARTS:-500}
WORK=${WORK:-/tmp/varnel-bench}

say() { echo "== $*" >&2; }

. "$repo/scripts/lib.sh"
install_missing cmake g++ make libc6-dev python3

# build_luac50 SOURCE_TREE BUILD_DIR: SOURCE_TREE's luac50 in BUILD_DIR/bin.
build_luac50() {
  local launcher=()
  command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  cmake -S "$1" -B "$2" -DCMAKE_BUILD_TYPE=Release -DVARNEL_BUILD_TESTS=OFF \
    -DVARNEL_BUILD_GUI=OFF "${launcher[@]}" >/dev/null
  cmake --build "$2" --target luac50 -j2 >/dev/null
}

say "building this tree's luac50 into $here/build-luac50"
build_luac50 "$repo" "$here/build-luac50"
# One folder per commit: `git archive` gives files the commit's time, so a
# build folder shared between revisions would keep the other one's objects.
rev_dir=$WORK/luac50-rev/$(git -C "$repo" rev-parse "$REV^{commit}")
if [ ! -d "$rev_dir/src" ]; then
  mkdir -p "$rev_dir/src.tmp"
  git -C "$repo" archive "$REV" | tar -x -C "$rev_dir/src.tmp"
  mv "$rev_dir/src.tmp" "$rev_dir/src"
fi
say "building $REV's luac50 into $rev_dir"
build_luac50 "$rev_dir/src" "$rev_dir/build"

corpus=$WORK/luac-corpus-$FILES
if [ ! -d "$corpus" ]; then
  say "making $corpus"
  python3 "$here/luac_corpus.py" "$FILES" "$corpus.tmp"
  mv "$corpus.tmp" "$corpus"
fi
huge_args=()
if [ "$HUGE" != 0 ]; then
  huge=$WORK/luac-huge-$HUGE/huge_data.lua
  if [ ! -f "$huge" ]; then
    say "making $huge"
    python3 "$here/luac_corpus.py" --huge "$HUGE" 0 "$(dirname "$huge")"
  fi
  huge_args=(--huge "$huge")
fi

python3 "$here/luac_ab.py" --rounds "$ROUNDS" --starts "$STARTS" "${huge_args[@]}" \
  "$rev_dir/build/bin/luac50" "$here/build-luac50/bin/luac50" "$corpus"
