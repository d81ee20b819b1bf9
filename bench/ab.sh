#!/usr/bin/env bash
# Compares two builds of varnel-pack, run by turns on fresh copies of one
# generated tree, to tell what a change bought:
#   bench/ab.sh OLD_PACK NEW_PACK [N] [ROUNDS] [JOBS]
# Prints each build's median wall time and processor time (its own and its
# compilers') and NEW's median over OLD's. Uses the trees and the static
# stand-in compiler that bench/run.sh leaves in WORK. LUAC names the compiler
# program both run (default: the stand-in); LUAC=built-in runs none.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
old=$1 new=$2 n=${3:-2500} rounds=${4:-7} jobs=${5:-$(nproc)}
WORK=${WORK:-/tmp/varnel-bench}
master=$WORK/compilable-$n
[ -d "$master" ] || python3 "$here/make_tree.py" --compilable "$n" "$master"
[ -x "$WORK/bin/luac" ] || { mkdir -p "$WORK/bin"; g++ -O2 -static -o "$WORK/bin/luac" "$here/../tests/stand_in_luac.cpp"; }
LUAC=${LUAC:-$WORK/bin/luac}
compiler=(--luac "$LUAC")
[ "$LUAC" = built-in ] && compiler=()
unset VARNEL_LUAC
results=$WORK/ab.tsv
: > "$results"
for r in $(seq "$rounds"); do
  for which in old new; do
    [ $((r % 2)) = 0 ] && which=$([ $which = old ] && echo new || echo old)
    rm -rf "$WORK/ab" && cp -a "$master" "$WORK/ab" && sync
    start=$EPOCHREALTIME
    /usr/bin/time -f '%U %S' -o "$WORK/ab.cpu" "${!which}" -C "$WORK/ab" -q -j "$jobs" "${compiler[@]}"
    end=$EPOCHREALTIME
    echo "$which $start $end $(cat "$WORK/ab.cpu")" >> "$results"
  done
done
rm -rf "$WORK/ab"
python3 - "$results" <<'PY'
import statistics, sys
runs = {"old": [], "new": []}
for line in open(sys.argv[1]):
    which, start, end, user, system = line.split()
    runs[which].append((float(end) - float(start), float(user) + float(system)))
med = {w: [statistics.median(v[i] for v in runs[w]) for i in (0, 1)] for w in runs}
for w in ("old", "new"):
    print(f"{w}: wall {med[w][0]:.2f} s (runs {' '.join(f'{v[0]:.2f}' for v in runs[w])}), cpu {med[w][1]:.2f} s")
print(f"new/old: wall {med['new'][0] / med['old'][0]:.2f}, cpu {med['new'][1] / med['old'][1]:.2f}")
PY
