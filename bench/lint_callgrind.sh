#!/bin/bash
# Instructions of a pack with warnings and without (-w), counted by callgrind
# on one job (-j1, JSON), in each case the warnings' tables of bench/README
# name:
#   bench/lint_callgrind.sh [PACK]
# On N (1000) `make_tree.py --tidy` scripts: fresh; every source changed (a
# comment line added at the end of each, after a pack that left them so
# once); one in 10 changed; nothing changed (JSON and text). On N
# `--compilable` scripts: nothing changed (JSON and text). Prints a line a
# mode, millions of instructions. Environment: WORK (/tmp/varnel-lint-cg), N.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
pack=$(realpath "${1:-$here/../build/bin/varnel-pack}")
work=${WORK:-/tmp/varnel-lint-cg}
n=${N:-1000}
command -v valgrind >/dev/null || { echo "needs valgrind" >&2; exit 2; }
mkdir -p "$work"
[ -d "$work/tidy-$n" ] || python3 "$here/make_tree.py" --tidy "$n" "$work/tidy-$n" >/dev/null
[ -d "$work/compilable-$n" ] ||
  python3 "$here/make_tree.py" --compilable "$n" "$work/compilable-$n" >/dev/null

# count NAME ARGS...: one pack under callgrind, its instructions in millions
count() {
  local name=$1
  shift
  valgrind --tool=callgrind --callgrind-out-file="$work/$name.out" "$pack" "$@" \
    >/dev/null 2>"$work/$name.err" || true
  awk '/refs:/ { gsub(",", "", $NF); printf "%.1f", $NF / 1e6 }' "$work/$name.err"
}
append() {  # every source, or every Kth in order, gets a comment line at its end
  local tree=$1 every=$2 i=0
  while IFS= read -r source; do
    i=$((i + 1))
    if [ $((i % every)) -eq 0 ]; then echo "-- changed" >>"$source"; fi
  done < <(find "$tree/source" -name '*.lua' | sort)
}

for mode in on off; do
  off=()
  [ "$mode" = off ] && off=(-w)
  tree=$work/run-$mode
  rm -rf "$tree"
  cp -r "$work/tidy-$n" "$tree"
  rm -rf "$tree/data" "$tree/.varnel-record"
  fresh=$(count "fresh-$mode" -C "$tree" -q "${off[@]}" -j1 --format=json)
  nothing=$(count "nothing-$mode" -C "$tree" -q "${off[@]}" -j1 --format=json)
  nothing_text=$(count "nothing-text-$mode" -C "$tree" -q "${off[@]}" -j1)
  # a pack that leaves every source with one line added, then one more
  append "$tree" 1
  "$pack" -C "$tree" -q "${off[@]}" >/dev/null 2>&1 || true
  append "$tree" 1
  changed=$(count "changed-$mode" -C "$tree" -q "${off[@]}" -j1 --format=json)
  append "$tree" 10
  tenth=$(count "tenth-$mode" -C "$tree" -q "${off[@]}" -j1 --format=json)
  ctree=$work/run-compilable-$mode
  rm -rf "$ctree"
  cp -r "$work/compilable-$n" "$ctree"
  rm -rf "$ctree/data" "$ctree/.varnel-record"
  "$pack" -C "$ctree" -q "${off[@]}" >/dev/null 2>&1 || true
  compilable=$(count "compilable-$mode" -C "$ctree" -q "${off[@]}" -j1 --format=json)
  compilable_text=$(count "compilable-text-$mode" -C "$ctree" -q "${off[@]}" -j1)
  echo "warnings $mode: fresh $fresh, every source changed $changed, one in 10 changed $tenth," \
    "nothing changed $nothing (text $nothing_text); compilable, nothing changed $compilable" \
    "(text $compilable_text)"
done
