#!/usr/bin/env bash
# The benchmark: bench/run.sh [N]
#
# Times, in one run and on fresh copies of one generated tree of N scripts,
# the reference shell pipeline, varnel-pack and the window program, each with
# the same statically linked stand-in compiler and the same number of jobs;
# varnel-pack's job counts; the walks alone on N and 10 N files; and the peak
# memory of varnel-pack with a compile list of 10 N scripts. Prints medians,
# spreads and ratios.
#
# Environment: ROUNDS (default 3) rounds of the main rows, WALK_ROUNDS (5),
# SWEEP_ROUNDS (3) rounds of the job counts on SWEEP_N (N/10) scripts, BIG
# (10 N) files for the walk and memory rows, BIG_PACK=1 to add a whole pack
# of BIG files (about 4 more minutes), WORK (/tmp/varnel-bench) for the trees.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
repo=$(dirname "$here")
N=${1:-10000}
ROUNDS=${ROUNDS:-3}
WALK_ROUNDS=${WALK_ROUNDS:-5}
SWEEP_ROUNDS=${SWEEP_ROUNDS:-3}
BIG=${BIG:-$((N * 10))}
BIG_PACK=${BIG_PACK:-0}
WORK=${WORK:-/tmp/varnel-bench}
SWEEP_N=${SWEEP_N:-$((N / 10))}

say() { echo "== $*" >&2; }

# --- What the benchmark runs on ---------------------------------------------
install_packages() {
  local wanted=(rsync time xvfb xauth xdotool x11-utils cmake g++ make qt6-base-dev libc6-dev)
  local missing=() p
  for p in "${wanted[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return
  local sudo=""
  [ "$(id -u)" -ne 0 ] && sudo=sudo
  say "installing ${missing[*]}"
  # Another install may hold the package lock for a while.
  for try in 1 2 3 4 5 6 7 8 9 10; do
    $sudo apt-get update -qq && DEBIAN_FRONTEND=noninteractive \
      $sudo apt-get install -y --no-install-recommends "${missing[@]}" && return
    sleep 30
  done
  exit 1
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
  LUAC=$WORK/bin/luac
  WINDOW=""
  if [ -x "$here/build/bin/varnel" ]; then
    # The window takes no command line: it finds "luac" beside itself.
    cp "$here/build/bin/varnel" "$WORK/bin/varnel"
    WINDOW=$WORK/bin/varnel
  fi
}

make_trees() {
  local n kind
  for n in "$N" "$SWEEP_N" "$BIG"; do
    for kind in source compiled; do
      [ "$kind/$n" = "compiled/$SWEEP_N" ] && continue
      local tree=$WORK/$kind-$n
      [ -d "$tree" ] && continue
      say "making $tree"
      python3 "$here/make_tree.py" $([ $kind = compiled ] && echo --compiled) "$n" "$tree.tmp"
      mv "$tree.tmp" "$tree"
    done
  done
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
  left=$(LC_ALL=C grep -rLzP --include='*.lua' '\A\x1bLuaP' "$WORK/ws/data" | wc -l)
  if [ "$(find "$WORK/ws/data" -name '*.lua' | wc -l)" != "$expected" ] || [ "$left" != 0 ]; then
    echo "run.sh: the pack left a wrong tree in $WORK/ws ($left not compiled)" >&2
    exit 1
  fi
}

# timed GROUP CASE ROUND COMMAND...: wall time of COMMAND and the peak
# resident memory of its largest process. COMMAND is to exit with
# $EXPECT_STATUS (default 0).
timed() {
  local group=$1 case=$2 round=$3
  shift 3
  local start end status=0
  start=$EPOCHREALTIME
  /usr/bin/time -f %M -o "$WORK/peak" "$@" >/dev/null 2>"$WORK/stderr" || status=$?
  end=$EPOCHREALTIME
  if [ "$status" != "${EXPECT_STATUS:-0}" ]; then
    cat "$WORK/stderr" >&2
    echo "run.sh: $case exited with $status" >&2
    exit 1
  fi
  printf '%s\t%s\t%s\t%s\t%s\n' "$group" "$case" "$round" \
    "$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f", b - a }')" \
    "$(tail -n 1 "$WORK/peak")" >> "$RESULTS"
}

run_case() {
  local group=$1 case=$2 round=$3 master=$4 jobs=${5:-$JOBS}
  fresh "$master"
  case $case in
    reference) timed "$group" "$case" "$round" "$here/reference.sh" "$WORK/ws" "$LUAC" "$jobs" ;;
    window)
      local out
      out=$("$here/window_pack.sh" "$WINDOW" "$WORK/ws" 2>"$WORK/stderr") ||
        { cat "$WORK/stderr" >&2; exit 1; }
      printf '%s\t%s\t%s\t%s\t%s\n' "$group" "$case" "$round" ${out} >> "$RESULTS" ;;
    *) timed "$group" "$case" "$round" "$PACK" -C "$WORK/ws" -q -j "$jobs" --luac "$LUAC" ;;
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
  mkdir -p "$WORK"
  : > "$RESULTS"

  local cases=(reference varnel-pack) r i
  [ -n "$WINDOW" ] && cases+=(window)
  for r in $(seq "$ROUNDS"); do
    say "round $r of $ROUNDS: ${cases[*]} on $N scripts"
    # Each round starts with another contender, so none always runs first.
    for i in "${!cases[@]}"; do
      local c=${cases[$(((i + r) % ${#cases[@]}))]}
      run_case "main $N" "$c" "$r" "$WORK/source-$N"
    done
  done

  local sweep=$( (echo 1; echo 2; echo "$CORES"; echo $((CORES + 1))) | sort -nu)
  for r in $(seq "$SWEEP_ROUNDS"); do
    say "round $r of $SWEEP_ROUNDS: varnel-pack -j $(echo $sweep) on $SWEEP_N scripts"
    for j in $sweep; do run_case "jobs $SWEEP_N" "varnel-pack -j $j" "$r" "$WORK/source-$SWEEP_N" "$j"; done
  done

  for r in $(seq "$WALK_ROUNDS"); do
    say "round $r of $WALK_ROUNDS: walks alone"
    for n in "$N" "$BIG"; do
      # Nothing to copy and nothing to compile: the tree stays as it is.
      timed walks "walks $n" "$r" "$PACK" -C "$WORK/compiled-$n" -q -j "$JOBS" --luac "$LUAC"
    done
  done

  # Peak memory with a compile list of BIG scripts: mirror and list all of
  # them, with a compiler that does not exist, so the pack stops at one
  # problem right where compiling would start. The same on N scripts, beside
  # the whole packs of the main rows, shows what compiling adds on top.
  for n in "$N" "$BIG"; do
    say "mirror and list $n scripts, no compiler"
    fresh "$WORK/source-$n"
    EXPECT_STATUS=1 timed "memory" "no compiler $n" 1 "$PACK" -C "$WORK/ws" -q --luac "$WORK/no-such-luac"
    grep -q "^varnel-pack: 1 problem:" "$WORK/stderr" && grep -q "FindProgram" "$WORK/stderr" ||
      { cat "$WORK/stderr" >&2; exit 1; }
  done
  if [ "$BIG_PACK" != 0 ]; then
    say "one whole pack of $BIG scripts"
    run_case "pack $BIG" "varnel-pack" 1 "$WORK/source-$BIG"
  fi
  rm -rf "$WORK/ws"

  python3 "$here/summarize.py" "$RESULTS" "$JOBS"
  echo
  echo "machine: $(nproc) processors, $(grep -m 1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//');" \
       "load average before the summary: $(cut -d' ' -f1-3 /proc/loadavg)"
}

main
