#!/usr/bin/env bash
# The benchmark: bench/run.sh [N]
#
# Times, in one run and on fresh copies of one generated tree of N Lua 5.0
# scripts, in interleaved rounds: varnel-pack with its built-in compiler,
# varnel-pack running luac50 and the static stand-in compiler as programs,
# the window program (built-in compiler), the reference shell pipeline (with
# the stand-in) and the floor (cp -r of the tree, then one read of every
# file). Then the built-in route's job counts, the walks alone on N and 10 N
# files, and one whole built-in pack of 10 N scripts with its peak memory.
# Prints medians, spreads and the ratios the targets are stated in.
#
# Environment: ROUNDS (default 3) rounds of the main rows, SWEEP_ROUNDS (3)
# rounds of the job counts on SWEEP_N (N) scripts, WALK_ROUNDS (5), BIG (10 N)
# files for the walks and the big pack, BIG_PACK=0 to leave the big pack out,
# WORK (/tmp/varnel-bench) for the trees.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
repo=$(dirname "$here")
N=${1:-10000}
ROUNDS=${ROUNDS:-3}
WALK_ROUNDS=${WALK_ROUNDS:-5}
SWEEP_ROUNDS=${SWEEP_ROUNDS:-3}
SWEEP_N=${SWEEP_N:-$N}
BIG=${BIG:-$((N * 10))}
BIG_PACK=${BIG_PACK:-1}
WORK=${WORK:-/tmp/varnel-bench}
# Each row names its compiler on the command line; the built-in rows must not
# pick one up from the environment.
unset VARNEL_LUAC

say() { echo "== $*" >&2; }

# --- What the benchmark runs on ---------------------------------------------
. "$repo/scripts/lib.sh"
install_packages() {
  install_missing rsync time xvfb xauth xdotool x11-utils cmake g++ make qt6-base-dev libc6-dev
}

build() {
  say "building into bench/build"
  cmake -S "$repo" -B "$here/build" -DCMAKE_BUILD_TYPE=Release -DVARNEL_BUILD_TESTS=OFF >/dev/null
  cmake --build "$here/build" -j2 >/dev/null
  mkdir -p "$WORK/bin"
  # Static: no dynamic loader and no shared libraries to map, so starting a
  # compiler costs as little as it can, for every contender alike.
  g++ -O2 -static -o "$WORK/bin/luac" "$repo/tests/stand_in_luac.cpp"
  PACK=$here/build/bin/varnel-pack
  LUAC50=$here/build/bin/luac50
  STAND_IN=$WORK/bin/luac
  WINDOW=""
  [ -x "$here/build/bin/varnel" ] && WINDOW=$here/build/bin/varnel
  return 0
}

# make_tree KIND N: the tree $WORK/KIND-N, made once and kept for later runs.
# compilable: Lua 5.0 scripts in source/; compiled: chunks in data/ beside an
# empty source/ (nothing to copy and nothing to compile: only the walks run).
make_tree() {
  local tree=$WORK/$1-$2
  [ -d "$tree" ] && return
  say "making $tree"
  python3 "$here/make_tree.py" "--$1" "$2" "$tree.tmp"
  mv "$tree.tmp" "$tree"
}

make_trees() {
  make_tree compilable "$N"
  make_tree compilable "$SWEEP_N"
  [ "$BIG_PACK" = 0 ] || make_tree compilable "$BIG"
  make_tree compiled "$N"
  make_tree compiled "$BIG"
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

# fresh MASTER: a new copy of a generated tree at $WORK/ws, its pages
# written out, so no run pays for the previous one's write-back.
fresh() {
  rm -rf "$WORK/ws"
  cp -a "$1" "$WORK/ws"
  sync
}

# check N: every script of the packed tree begins with the signature, and
# there are as many as the source has scripts outside default_ini.lua names.
check() {
  local master=$1 expected left
  expected=$(find "$master/source" -name '*.lua' ! -iname '*default_ini.lua*' | wc -l)
  # grep -L's exit status says whether it listed a file, not whether it failed.
  left=$(LC_ALL=C grep -rLzP --include='*.lua' '\A\x1bLuaP' "$WORK/ws/data" | wc -l || true)
  if [ "$(find "$WORK/ws/data" -name '*.lua' | wc -l)" != "$expected" ] || [ "$left" != 0 ]; then
    echo "run.sh: the pack left a wrong tree in $WORK/ws ($left not compiled)" >&2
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
main() {
  install_packages
  build
  CORES=$(nproc)
  JOBS=${JOBS:-$CORES}
  make_trees
  start_x
  trap stop_x EXIT
  : > "$RESULTS"

  local rows=(built-in luac50 stand-in reference floor) r i
  [ -n "$WINDOW" ] && rows+=(window)
  for r in $(seq "$ROUNDS"); do
    say "round $r of $ROUNDS: ${rows[*]} on $N scripts"
    # Each round starts with another row, so none always runs first.
    for i in "${!rows[@]}"; do
      local row=${rows[$(((i + r) % ${#rows[@]}))]}
      run_case "main $N" "$row" "$r" "$WORK/compilable-$N" "$row"
    done
  done

  local sweep=$( (echo 1; echo 2; echo "$CORES"; echo $((CORES + 1))) | sort -nu)
  for r in $(seq "$SWEEP_ROUNDS"); do
    say "round $r of $SWEEP_ROUNDS: built-in -j $(echo $sweep) on $SWEEP_N scripts"
    for j in $sweep; do
      run_case "jobs $SWEEP_N" "built-in -j $j" "$r" "$WORK/compilable-$SWEEP_N" built-in "$j"
    done
  done

  for r in $(seq "$WALK_ROUNDS"); do
    say "round $r of $WALK_ROUNDS: walks alone"
    for n in "$N" "$BIG"; do
      # Nothing to copy and nothing to compile: the tree stays as it is.
      timed walks "walks $n" "$r" "$PACK" -C "$WORK/compiled-$n" -q -j "$JOBS"
    done
  done

  if [ "$BIG_PACK" != 0 ]; then
    say "one whole built-in pack of $BIG scripts"
    run_case "pack $BIG" built-in 1 "$WORK/compilable-$BIG" built-in
  fi
  rm -rf "$WORK/ws"

  python3 "$here/summarize.py" "$RESULTS" "$JOBS"
  echo
  echo "machine: $(nproc) processors, $(grep -m 1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//');" \
       "load average before the summary: $(cut -d' ' -f1-3 /proc/loadavg)"
}

main
