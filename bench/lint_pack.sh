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
# compiled; CHANGED=1 appends a comment line to every source before each
# pack, which then compiles every script with data/ and the record there
# (its chunks come out the same, so nothing is written), or with
# EVERY=K only every Kth source; with EDIT=top the line goes at the top
# instead, so that every line after moves and the script's facts change
# (at the end, the script parses as it did); FORMAT=text times the text output, with each warning's source
# line and caret (json by default); JOBS=N packs with -j N (default: one
# job a processor). But for FRESH=1, each mode packs a copy of the tree of
# its own (DIR-off for -w), so that each finds the record as a pack of its
# own left it; SHARED=1 packs both on the one tree (as before 3 January
# 2027: the pack without warnings then reads the facts the other recorded).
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
python3 - "$pack" "$tree" "$ROUNDS" "${FRESH:-0}" "${FORMAT:-json}" "${JOBS:-}" "${CHANGED:-0}" "${EVERY:-1}" "${SHARED:-0}" "${EDIT:-end}" <<'PY'
import os, shutil, statistics, subprocess, sys, time
pack, tree, rounds, fresh, fmt = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4] == "1", sys.argv[5]
jobs = ["-j", sys.argv[6]] if sys.argv[6] else []
changed = sys.argv[7] == "1"
shared = sys.argv[9] == "1"
at_top = sys.argv[10] == "top"
# Each mode packs its own copy of the tree, so that each finds the record
# as a pack of its own left it.
trees = {"on": tree, "off": tree}
if changed or not (fresh or shared):
    trees["off"] = tree.rstrip("/") + "-off"
    shutil.rmtree(trees["off"], ignore_errors=True)
    shutil.copytree(tree, trees["off"], symlinks=True)
    # a record of packs without warnings: no facts in it
    if os.path.exists(os.path.join(trees["off"], ".varnel-record")):
        os.remove(os.path.join(trees["off"], ".varnel-record"))
    subprocess.run([pack, "-C", trees["on"], "-q"], stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)
    subprocess.run([pack, "-C", trees["off"], "-q", "-w"], stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)
sources = {mode: [os.path.join(d, f) for d, _, fs in os.walk(os.path.join(t, "source"))
                  for f in fs if f.endswith(".lua")] if changed else []
           for mode, t in trees.items()}
sources = {mode: sorted(paths)[::int(sys.argv[8])] for mode, paths in sources.items()}
edits = 0
times = {"on": [], "off": []}
for _ in range(rounds):
    for mode, extra in (("on", []), ("off", ["-w"])):
        if fresh:
            shutil.rmtree(os.path.join(tree, "data"), ignore_errors=True)
            if os.path.exists(os.path.join(tree, ".varnel-record")):
                os.remove(os.path.join(tree, ".varnel-record"))
        edits += 1
        for source in sources[mode]:
            if at_top:
                with open(source, "r+") as f:
                    text = f.read()
                    f.seek(0)
                    f.write(f"-- changed {edits}\n" + text)
            else:
                with open(source, "a") as f:
                    f.write(f"-- changed {edits}\n")
        start = time.monotonic()
        child = subprocess.Popen([pack, "-C", trees[mode], "-q", "--format=" + fmt] + jobs + extra,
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
