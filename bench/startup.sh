#!/usr/bin/env bash
# Start-up cost of the compiler: bench/startup.sh [LUAC50] [STARTS]
#
# Starts `LUAC50 -o out.luac empty.lua` (the compile of an empty file, as a
# pack runs it) and /bin/true STARTS (500) times each, by turns (one of each,
# in alternating order, so a drifting load falls on both), with posix_spawn
# and wait4. Prints each one's median wall time and processor time (user +
# system, from wait4) per start and the ratios luac50 / true. On a busy
# machine the processor time is the steadier of the two.
# LUAC50 defaults to build/bin/luac50.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
luac=$(realpath "${1:-$here/../build/bin/luac50}")
starts=${2:-500}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
: > empty.lua
python3 - "$here" "$luac" "$starts" <<'PY'
import os, statistics, sys

sys.dont_write_bytecode = True
sys.path.insert(0, sys.argv[1])
from luac_ab import run  # (wall s, processor s, ...) of one start

luac, starts = sys.argv[2], int(sys.argv[3])
commands = {"luac50": [luac, "-o", "out.luac", "empty.lua"], "true": ["/bin/true"]}
samples = {name: [] for name in commands}

def start(argv):
    wall, cpu = run(argv)[:2]
    return wall * 1000, cpu * 1000

for name in commands:  # warm the caches
    for _ in range(20):
        start(commands[name])
for i in range(starts):
    order = list(commands) if i % 2 == 0 else list(reversed(commands))
    for name in order:
        samples[name].append(start(commands[name]))

median = {name: [statistics.median(s[k] for s in samples[name]) for k in (0, 1)]
          for name in commands}
for name, argv in commands.items():
    wall, cpu = median[name]
    print(f"{' '.join(os.path.basename(a) for a in argv):34} "
          f"wall {wall:6.2f} ms   processor {cpu:6.2f} ms   (median of {starts})")
print(f"ratio luac50 / true: wall {median['luac50'][0] / median['true'][0]:.2f}, "
      f"processor {median['luac50'][1] / median['true'][1]:.2f}")
PY
