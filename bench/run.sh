#!/usr/bin/env bash
# The benchmark: bench/run.sh [N]
#
# Times, in one run and on fresh copies of one generated tree of N Lua 5.0
# scripts, in interleaved rounds: varnel-pack with its built-in compiler,
# varnel-pack running the static stand-in compiler as a program and
# bench/minimal_pack.c doing the same copies and compiler starts, the window
# program (built-in compiler), the floor (cp -r of the tree, then one read of
# every file), a repack after every source was changed and a second pack with
# nothing changed (which must write nothing). Then the built-in route's job
# counts; on 10 N scripts in 10 N / 40 folders, by turns, a whole built-in
# pack, the start-up of --watch and a window pack while bench/ping.py pings
# the window; --watch on N scripts (bench/watch.sh: save-to-chunk latency for
# each kind of save, idle processor time); and the compiler alone
# (bench/compiler.sh). Prints medians, spreads and the ratios the targets are
# stated in, with the smallest time of each row over the rounds as the
# measure on this shared machine.
#
# Environment: ROUNDS (default 3) rounds of the main rows, ROWS (the main
# rows; also luac50 and reference), SWEEP_ROUNDS (3) rounds of the job counts
# on SWEEP_N (N) scripts, BIG (10 N) scripts in BIG_FOLDERS (BIG / 40)
# folders, BIG_ROUNDS (2), BIG_PACK=0 to leave the big rows out, SAVES (50)
# saves of each kind for the watch, WALKS=1 to add the walks alone on N and
# 10 N files (WALK_ROUNDS, 5), COMPILER=0 to leave the compiler out
# (COMPILER_N 2000 scripts, COMPILER_ROUNDS 5), WORK (/tmp/varnel-bench) for
# the trees.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
repo=$(dirname "$here")
N=${1:-10000}
ROUNDS=${ROUNDS:-3}
WALK_ROUNDS=${WALK_ROUNDS:-5}
SWEEP_ROUNDS=${SWEEP_ROUNDS:-3}
SWEEP_N=${SWEEP_N:-$N}
BIG=${BIG:-$((N * 10))}
BIG_FOLDERS=${BIG_FOLDERS:-$((BIG / 40))}
BIG_ROUNDS=${BIG_ROUNDS:-2}
BIG_PACK=${BIG_PACK:-1}
SAVES=${SAVES:-50}
WALKS=${WALKS:-0}
COMPILER=${COMPILER:-1}
WORK=${WORK:-/tmp/varnel-bench}
# Each row names its compiler on the command line; the built-in rows must not
# pick one up from the environment.
unset VARNEL_LUAC

say() { echo "== $*" >&2; }

# --- What the benchmark runs on ---------------------------------------------
. "$repo/scripts/lib.sh"
install_packages() {
  install_missing rsync time xvfb xauth xdotool x11-utils python3-xlib strace cmake g++ make qt6-base-dev libc6-dev
}

build() {
  say "building into bench/build"
  cmake -S "$repo" -B "$here/build" -DCMAKE_BUILD_TYPE=Release -DVARNEL_BUILD_TESTS=OFF >/dev/null
  cmake --build "$here/build" -j2 --target varnel-pack luac50 >/dev/null
  # The window's rows are left out when the window program does not build.
  local window_built=1
  cmake --build "$here/build" -j2 >/dev/null 2>&1 ||
    { window_built=0; say "the window program did not build: no window rows"; }
  mkdir -p "$WORK/bin"
  # Static: no dynamic loader and no shared libraries to map, so starting a
  # compiler costs as little as it can, for every contender alike.
  # It writes real chunks, made with the compiler's library.
  g++ -std=c++20 -O2 -static -o "$WORK/bin/luac" -I"$repo/tests/support" -I"$repo/luac/include" \
    "$repo/tests/stand_in_luac.cpp" "$repo/tests/support/stand_in_chunk.cpp" \
    "$here/build/luac/libluac_core.a"
  gcc -O2 -Wall -o "$WORK/bin/minimal_pack" "$here/minimal_pack.c"
  MINIMAL=$WORK/bin/minimal_pack
  PACK=$here/build/bin/varnel-pack
  LUAC50=$here/build/bin/luac50
  STAND_IN=$WORK/bin/luac
  WINDOW=""
  [ "$window_built" = 1 ] && [ -x "$here/build/bin/varnel" ] && WINDOW=$here/build/bin/varnel
  return 0
}

# make_tree KIND N [FOLDERS]: the tree $WORK/KIND-N (KIND-N-fFOLDERS), made
# once and kept for later runs. compilable: Lua 5.0 scripts in source/;
# compiled: chunks in data/ beside an empty source/ (nothing to copy and
# nothing to compile: only the walks run).
make_tree() {
  local tree=$WORK/$1-$2 folders=()
  [ -n "${3:-}" ] && { tree=$tree-f$3; folders=(--folders "$3"); }
  [ -d "$tree" ] && return
  say "making $tree"
  python3 "$here/make_tree.py" "--$1" "${folders[@]}" "$2" "$tree.tmp"
  mv "$tree.tmp" "$tree"
}

make_trees() {
  make_tree compilable "$N"
  make_tree compilable "$SWEEP_N"
  [ "$BIG_PACK" = 0 ] || make_tree compilable "$BIG" "$BIG_FOLDERS"
  if [ "$WALKS" != 0 ]; then
    make_tree compiled "$N"
    make_tree compiled "$BIG"
  fi
}

start_x() {
  [ -n "$WINDOW" ] || return 0
  local fd_file=$WORK/xvfb.display
  : > "$fd_file"
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3> "$fd_file" 2>/dev/null &
  XVFB_PID=$!
  for _ in $(seq 50); do [ -s "$fd_file" ] && break; sleep 0.1; done
  export DISPLAY=:$(cat "$fd_file")
  export XDG_RUNTIME_DIR=$WORK/xdg
  mkdir -p -m 700 "$XDG_RUNTIME_DIR"
}

stop_x() { [ -n "${XVFB_PID:-}" ] && kill "$XVFB_PID" 2>/dev/null || true; }

# --- One timed run ----------------------------------------------------------
RESULTS=$WORK/results.tsv
EXTRAS=$WORK/extras.tsv  # measures other than times: one per line, tab-separated

# fresh MASTER: a new copy of a generated tree at $WORK/ws, its pages
# written out, so no run pays for the previous one's write-back.
fresh() {
  rm -rf "$WORK/ws"
  cp -a "$1" "$WORK/ws"
  sync
}

# snapshot DIR: inode, modification time and size of everything in DIR.
snapshot() { find "$1" -printf '%i %T@ %s %p\n' | sort -k 4; }

# check N: every script of the packed tree begins with the signature, and
# there are as many as the source has scripts outside default_ini.lua names.
check() {
  local master=$1 expected left
  expected=$(find "$master/source" -name '*.lua' ! -iname '*default_ini.lua*' | wc -l)
  # grep -L's exit status says whether it listed a file, not whether it failed.
  local ws=${2:-$WORK/ws}
  left=$(LC_ALL=C grep -rLzP --include='*.lua' '\A\x1bLuaP' "$ws/data" | wc -l || true)
  if [ "$(find "$ws/data" -name '*.lua' | wc -l)" != "$expected" ] || [ "$left" != 0 ]; then
    echo "run.sh: the pack left a wrong tree in $ws ($left not compiled)" >&2
    exit 1
  fi
}

# timed GROUP CASE ROUND COMMAND...: wall time of COMMAND and the peak
# resident memory of its largest process. COMMAND is to exit with 0.
timed() {
  local group=$1 case=$2 round=$3
  shift 3
  local start end status=0
  start=$EPOCHREALTIME
  /usr/bin/time -f %M -o "$WORK/peak" "$@" >/dev/null 2>"$WORK/stderr" || status=$?
  end=$EPOCHREALTIME
  if [ "$status" != 0 ]; then
    cat "$WORK/stderr" >&2
    echo "run.sh: $case exited with $status" >&2
    exit 1
  fi
  printf '%s\t%s\t%s\t%s\t%s\n' "$group" "$case" "$round" \
    "$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f", b - a }')" \
    "$(tail -n 1 "$WORK/peak")" >> "$RESULTS"
}

# run_case GROUP CASE ROUND MASTER ROW [JOBS]: one run of ROW on a fresh copy
# of MASTER, whose packed tree is checked afterwards (the floor's is not).
run_case() {
  local group=$1 case=$2 round=$3 master=$4 row=$5 jobs=${6:-$JOBS}
  local ws=$WORK/ws
  fresh "$master"
  case $row in
    built-in) timed "$group" "$case" "$round" "$PACK" -C "$ws" -q -j "$jobs" ;;
    luac50) timed "$group" "$case" "$round" "$PACK" -C "$ws" -q -j "$jobs" --luac "$LUAC50" ;;
    stand-in) timed "$group" "$case" "$round" "$PACK" -C "$ws" -q -j "$jobs" --luac "$STAND_IN" ;;
    minimal) timed "$group" "$case" "$round" "$MINIMAL" "$ws" "$STAND_IN" "$jobs" ;;
    changed)
      # The last pack's data/ is there; every source script gets one more line.
      "$PACK" -C "$ws" -q -j "$jobs"
      find "$ws/source" -name '*.lua' -print0 | xargs -0 sh -c 'for f; do echo "-- changed" >> "$f"; done' sh
      sync
      timed "$group" "$case" "$round" "$PACK" -C "$ws" -q -j "$jobs" ;;
    again)
      # A second pack with nothing changed: nothing in data/ may change.
      "$PACK" -C "$ws" -q -j "$jobs"
      sync
      snapshot "$ws/data" > "$WORK/before"
      timed "$group" "$case" "$round" "$PACK" -C "$ws" -q -j "$jobs"
      snapshot "$ws/data" > "$WORK/after"
      printf 'again-changed\t%s\t%s\n' "$round" \
        "$(diff "$WORK/before" "$WORK/after" | grep -c '^>' || true)" >> "$EXTRAS" ;;
    window)
      local out
      out=$("$here/window_pack.sh" "$WINDOW" "$ws" 2>"$WORK/stderr") ||
        { cat "$WORK/stderr" >&2; exit 1; }
      printf '%s\t%s\t%s\t%s\t%s\n' "$group" "$case" "$round" ${out} >> "$RESULTS" ;;
    reference) timed "$group" "$case" "$round" "$here/reference.sh" "$ws" "$STAND_IN" "$jobs" ;;
    floor) timed "$group" "$case" "$round" "$here/floor.sh" "$ws"; return ;;
  esac
  check "$master"
}

# --- The rows ---------------------------------------------------------------
# strace_again: the calls that write of a second pack with nothing changed
# that succeeded (opens for writing, renames, removals, folders made, copies),
# counted; strace -z leaves out the failed ones (a luac.out that is not there).
strace_again() {
  fresh "$WORK/compilable-$N"
  "$PACK" -C "$WORK/ws" -q -j "$JOBS"
  strace -z -f -o "$WORK/strace.txt" -e trace=openat,open,creat,rename,renameat,renameat2,unlink,unlinkat,mkdir,mkdirat,copy_file_range,truncate,ftruncate \
    "$PACK" -C "$WORK/ws" -q -j "$JOBS"
  local writes
  writes=$(grep -E 'O_WRONLY|O_RDWR|O_CREAT|O_TRUNC|rename|unlink|mkdir|copy_file_range|truncate|creat\(' "$WORK/strace.txt" |
           grep -v -- '--- SIG' || true)
  local what=none
  [ -n "$writes" ] &&
    what=$(sed -E 's/^[0-9]+ +//; s/\(.*//' <<< "$writes" | sort | uniq -c | awk '{ printf "%s %s; ", $2, $1 }')
  printf 'again-strace\t%s\t%s\n' "$(grep -c . <<< "$writes" || true)" "$what" >> "$EXTRAS"
  sed -E 's/^[0-9]+ +//' <<< "$writes" > "$WORK/strace-writes.txt"
}

# big_rounds: on BIG scripts, by turns: a whole built-in pack, the start-up of
# --watch (then 10 s idle, its peak memory) and a window pack pinged by
# ping.py. The source tree is hard links to the generated one: none of these
# writes to source/.
big_rounds() {
  local master=$WORK/compilable-$BIG-f$BIG_FOLDERS ws=$WORK/ws-big r i
  rm -rf "$ws"
  cp -al "$master" "$ws"
  local rows=(pack watch)
  [ -n "$WINDOW" ] && rows+=(window)
  for r in $(seq "$BIG_ROUNDS"); do
    say "round $r of $BIG_ROUNDS on $BIG scripts in $BIG_FOLDERS folders: ${rows[*]}"
    for i in "${!rows[@]}"; do
      local row=${rows[$(((i + r) % ${#rows[@]}))]}
      rm -rf "$ws/data" "$ws/vbstage"
      sync
      case $row in
        pack)
          timed "pack $BIG" built-in "$r" "$PACK" -C "$ws" -q -j "$JOBS"
          check "$master" "$ws" ;;
        watch)
          "$here/watch.sh" "$PACK" "$ws" 0 10 > "$WORK/watch-big.txt"
          awk -F'\t' -v g="watch $BIG" -v r="$r" '$1 == "startup" { s = $2 } $1 == "vmhwm" { m = $2 }
            END { printf "%s\tstart-up\t%s\t%s\t%s\n", g, r, s, m }' "$WORK/watch-big.txt" >> "$RESULTS"
          awk -F'\t' -v r="$r" -v n="$BIG" '$1 == "idle" { printf "idle %s\t%s\t%s\n", n, r, $2 }' \
            "$WORK/watch-big.txt" >> "$EXTRAS"
          check "$master" "$ws" ;;
        window)
          local out
          out=$(PING_OUT=$WORK/ping.txt "$here/window_pack.sh" "$WINDOW" "$ws" 2>"$WORK/stderr") ||
            { cat "$WORK/stderr" >&2; exit 1; }
          printf '%s\t%s\t%s\t%s\t%s\n' "window $BIG" window "$r" ${out} >> "$RESULTS"
          printf 'ping %s\t%s\t%s\n' "$BIG" "$r" "$(tr ' ' '\t' < "$WORK/ping.txt")" >> "$EXTRAS"
          check "$master" "$ws" ;;
      esac
    done
  done
  rm -rf "$ws"
}

main() {
  install_packages
  build
  CORES=$(nproc)
  JOBS=${JOBS:-$CORES}
  make_trees
  start_x
  trap stop_x EXIT
  : > "$RESULTS"
  : > "$EXTRAS"
  printf 'load-start\t%s\n' "$(cut -d' ' -f1-3 /proc/loadavg)" >> "$EXTRAS"

  local rows r i
  read -r -a rows <<< "${ROWS:-built-in stand-in minimal floor changed again}"
  [ -n "$WINDOW" ] && [ -z "${ROWS:-}" ] && rows+=(window)
  for r in $(seq "$ROUNDS"); do
    say "round $r of $ROUNDS: ${rows[*]} on $N scripts"
    # Each round starts with another row, so none always runs first.
    for i in "${!rows[@]}"; do
      local row=${rows[$(((i + r) % ${#rows[@]}))]}
      run_case "main $N" "$row" "$r" "$WORK/compilable-$N" "$row"
    done
  done
  say "the writes of a second pack, under strace"
  strace_again

  local sweep=$( (echo 1; echo 2; echo "$CORES"; echo $((CORES + 1))) | sort -nu)
  for r in $(seq "$SWEEP_ROUNDS"); do
    say "round $r of $SWEEP_ROUNDS: built-in -j $(echo $sweep) on $SWEEP_N scripts"
    for j in $sweep; do
      run_case "jobs $SWEEP_N" "built-in -j $j" "$r" "$WORK/compilable-$SWEEP_N" built-in "$j"
    done
  done

  if [ "$WALKS" != 0 ]; then
    for r in $(seq "$WALK_ROUNDS"); do
      say "round $r of $WALK_ROUNDS: walks alone"
      for n in "$N" "$BIG"; do
        # Nothing to copy and nothing to compile: the tree stays as it is.
        timed walks "walks $n" "$r" "$PACK" -C "$WORK/compiled-$n" -q -j "$JOBS"
      done
    done
  fi

  [ "$BIG_PACK" != 0 ] && big_rounds

  say "--watch on $N scripts: $SAVES saves of each kind"
  fresh "$WORK/compilable-$N"
  "$here/watch.sh" "$PACK" "$WORK/ws" "$SAVES" 10 > "$WORK/watch.txt"
  awk -v n="$N" '{ print "watch " n " " $0 }' "$WORK/watch.txt" >> "$EXTRAS"
  rm -rf "$WORK/ws"

  if [ "$COMPILER" != 0 ]; then
    say "the compiler alone (bench/compiler.sh ${COMPILER_N:-2000})"
    ROUNDS=${COMPILER_ROUNDS:-5} "$here/compiler.sh" "${COMPILER_N:-2000}" > "$WORK/compiler.txt"
    printf 'compiler\t%s\n' "$(sed -n 's/^this tree: MB\/s of processor time, median \([0-9.]*\).*/\1/p' "$WORK/compiler.txt")" >> "$EXTRAS"
  fi
  printf 'load-end\t%s\n' "$(cut -d' ' -f1-3 /proc/loadavg)" >> "$EXTRAS"

  python3 "$here/summarize.py" "$RESULTS" "$JOBS" "$EXTRAS"
  echo
  echo "machine: $(nproc) processors, $(grep -m 1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//');" \
       "load average at the start: $(awk -F'\t' '$1 == "load-start" { print $2 }' "$EXTRAS"), before the summary: $(cut -d' ' -f1-3 /proc/loadavg)"
}

main
