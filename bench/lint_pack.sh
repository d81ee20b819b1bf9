#!/usr/bin/env bash
# A pack with warnings against the same pack without (-w):
#   bench/lint_pack.sh [N]
# Makes N compilable scripts (make_tree.py --compilable, default 10000) under
# WORK, packs once to fill data/, then runs both packs by turns, ROUNDS times
# each (default 5), and prints the median wall and processor times and their
# ratio. Environment: WORK (/tmp/varnel-lint-pack), ROUNDS, VARNEL_PACK;
# TREE, a workspace of one's own instead of make_tree.py's (N is then
# ignored), e.g. one of lint_corpus.py's add-ons; FRESH=1 times fresh packs
# instead (data/ and the record removed before each), where every script is
# compiled; FORMAT=text times the text output, with each warning's source
# line and caret (json by default).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
repo=$(dirname "$here")
N=${1:-10000}
ROUNDS=${ROUNDS:-5}
WORK=${WORK:-/tmp/varnel-lint-pack}
pack=${VARNEL_PACK:-$repo/build/bin/varnel-pack}
tree=${TREE:-$WORK/compilable-$N}
[ -d "$tree" ] || python3 "$here/make_tree.py" --compilable "$N" "$tree" >/dev/null
"$pack" -C "$tree" -q -w || true
python3 - "$pack" "$tree" "$ROUNDS" "${FRESH:-0}" "${FORMAT:-json}" <<'PY'
import os, shutil, statistics, subprocess, sys, time
pack, tree, rounds, fresh, fmt = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4] == "1", sys.argv[5]
times = {"on": [], "off": []}
for _ in range(rounds):
    for mode, extra in (("on", []), ("off", ["-w"])):
        if fresh:
            shutil.rmtree(os.path.join(tree, "data"), ignore_errors=True)
            if os.path.exists(os.path.join(tree, ".varnel-record")):
                os.remove(os.path.join(tree, ".varnel-record"))
        start = time.monotonic()
        child = subprocess.Popen([pack, "-C", tree, "-q", "--format=" + fmt] + extra,
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        _, _, usage = os.wait4(child.pid, 0)  # processor time to the microsecond
        child.returncode = 0
        wall = time.monotonic() - start
        cpu = usage.ru_utime + usage.ru_stime
        times[mode].append((wall, cpu))
for mode in ("on", "off"):
    print(f"warnings {mode}: wall {statistics.median(w for w, _ in times[mode]):.3f} s, "
          f"processor {statistics.median(c for _, c in times[mode]):.3f} s")
ratio_wall = statistics.median(a[0] / b[0] for a, b in zip(times["on"], times["off"]))
ratio_cpu = statistics.median(a[1] / b[1] for a, b in zip(times["on"], times["off"]))
print(f"on / off: wall {ratio_wall:.3f}, processor {ratio_cpu:.3f} (medians of paired rounds)")
PY
