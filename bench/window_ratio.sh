#!/usr/bin/env bash
# The window's pack against varnel-pack's, by turns, on fresh copies of a
# tree: ROUNDS rounds on an otherwise idle machine, then ROUNDS more beside
# two processor hogs (`yes > /dev/null`), on the X display $DISPLAY.
# Prints one line per round: the case, the round, each program's seconds
# (window_pack.sh's, and varnel-pack -q's wall time with its warnings sent
# to /dev/null) and window / varnel-pack.
# usage: window_ratio.sh VARNEL VARNEL_PACK TREE [ROUNDS]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
varnel=$1 pack=$2 tree=$3 rounds=${4:-3}
ws=$(mktemp -d)/ws
hogs=()
trap 'rm -rf "$(dirname "$ws")"; [ ${#hogs[@]} = 0 ] || kill "${hogs[@]}" 2>/dev/null || true' EXIT
fresh() { rm -rf "$ws"; cp -a "$tree" "$ws"; sync; }
for case in idle hogs; do
  if [ "$case" = hogs ]; then
    yes > /dev/null & hogs+=($!)
    yes > /dev/null & hogs+=($!)
  fi
  for round in $(seq "$rounds"); do
    fresh
    window=$("$here/window_pack.sh" "$varnel" "$ws" 2>/dev/null | cut -d' ' -f1)
    fresh
    start=$EPOCHREALTIME
    "$pack" -C "$ws" -q 2>/dev/null || true
    end=$EPOCHREALTIME
    awk -v c="$case" -v r="$round" -v w="$window" -v a="$start" -v b="$end" \
      'BEGIN { printf "%s %d window %.3f varnel-pack %.3f ratio %.2f\n", c, r, w, b - a, w / (b - a) }'
  done
done
