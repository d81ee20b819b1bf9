#!/usr/bin/env bash
# The record's rows: bench/record.sh PACK [N [OLD_PACK]]
#
# On a fresh copy of a --compilable tree of N (10000) scripts, in ROUNDS (3)
# rounds by turns, times with the built-in compiler:
#   fresh    varnel-pack -q -j JOBS into an empty data/, no record
#   old      the same with OLD_PACK (a build without the record), when given
#   again    a second pack, nothing changed (the record is there)
#   verify   --verify, nothing changed
#   walk     find source -name '*.lua' -exec cat {} + >/dev/null
#   watch    --watch until it says it is watching (its start-up), on the
#            packed tree with its record; then Ctrl-C
# and prints each row's smallest time and the ratios the targets are stated
# in (again/fresh, again/walk, verify/fresh, verify/walk, watch/fresh,
# fresh/old), of wall time and of processor time (user and system, the
# process and its children: what a shared machine's load disturbs least).
# The page cache is warm for every row: each reads a tree that
# the row before it read or wrote.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
PACK=$(realpath "$1")
N=${2:-10000}
OLD=${3:+$(realpath "$3")}
ROUNDS=${ROUNDS:-3}
JOBS=${JOBS:-$(nproc)}
WORK=${WORK:-/tmp/varnel-bench}
unset VARNEL_LUAC

tree=$WORK/record-$N
if [ ! -d "$tree/source" ]; then
  mkdir -p "$WORK"
  python3 "$here/make_tree.py" --compilable "$N" "$tree" >/dev/null
fi
ws=$WORK/record-ws-$N

# "WALL CPU": the seconds that `$@` takes, and the processor seconds (user
# and system) of it and its children (GNU time).
timed() {
  local out
  out=$(mktemp)
  /usr/bin/time -o "$out" -f '%e %U %S' "$@"
  awk '{ print $1, $2 + $3 }' "$out"
  rm -f "$out"
}

fresh_copy() {
  rm -rf "$ws"
  cp -a "$tree" "$ws"
  rm -rf "$ws/data" "$ws/.varnel-record"
  sync
}


# The watch's start-up: from its start until its line "watching ..." on
# standard error; then it is interrupted.
watch_startup() {
  python3 - "$PACK" "$ws" "$JOBS" <<'EOF'
import os, resource, signal, subprocess, sys, time
pack, ws, jobs = sys.argv[1:4]
start = time.monotonic()
p = subprocess.Popen([pack, "-C", ws, "-j", jobs, "--watch"], stderr=subprocess.PIPE,
                     stdout=subprocess.DEVNULL)
for line in p.stderr:
    if b"watching" in line:
        wall = time.monotonic() - start
        break
# Its processor time up to here, from /proc: utime + stime in clock ticks.
fields = open(f"/proc/{p.pid}/stat").read().rsplit(")", 1)[1].split()
cpu = (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")
p.send_signal(signal.SIGINT)
p.wait()
print(wall, cpu)
EOF
}

declare -A best cpu
keep() {  # keep ROW "WALL CPU": the smallest of each over the rounds
  local row=$1 t c
  read -r t c <<<"$2"
  if [ -z "${best[$row]:-}" ] || (( $(echo "$t < ${best[$row]}" | bc -l) )); then
    best[$row]=$t
  fi
  if [ -z "${cpu[$row]:-}" ] || (( $(echo "$c < ${cpu[$row]}" | bc -l) )); then
    cpu[$row]=$c
  fi
  printf '%-7s %8.3f s wall %8.3f s processor\n' "$row" "$t" "$c" >&2
}

for round in $(seq "$ROUNDS"); do
  echo "== round $round" >&2
  if [ -n "$OLD" ]; then
    fresh_copy
    keep old "$(timed "$OLD" -q -j "$JOBS" -C "$ws")"
  fi
  fresh_copy
  keep fresh "$(timed "$PACK" -q -j "$JOBS" -C "$ws")"
  test -f "$ws/.varnel-record"
  keep again "$(timed "$PACK" -q -j "$JOBS" -C "$ws")"
  keep verify "$(timed "$PACK" -q -j "$JOBS" -C "$ws" --verify)"
  keep walk "$(timed bash -c "cd '$ws' && find source -name '*.lua' -exec cat {} + >/dev/null")"
  keep watch "$(watch_startup)"
done

ratio() {
  printf '%-16s %6.3f wall %6.3f processor\n' "$1" "$(echo "${best[$2]} / ${best[$3]}" | bc -l)" \
    "$(echo "${cpu[$2]} / ${cpu[$3]}" | bc -l)"
}
echo "N=$N JOBS=$JOBS ROUNDS=$ROUNDS (smallest time of each row)"
for row in fresh old again verify walk watch; do
  [ -n "${best[$row]:-}" ] &&
    printf '%-7s %8.3f s wall %8.3f s processor\n' "$row" "${best[$row]}" "${cpu[$row]}"
done
ratio again/fresh again fresh
ratio again/walk again walk
ratio verify/fresh verify fresh
ratio verify/walk verify walk
ratio watch/fresh watch fresh
[ -n "$OLD" ] && ratio fresh/old fresh old
exit 0
