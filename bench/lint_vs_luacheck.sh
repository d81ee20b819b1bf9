#!/usr/bin/env bash
# Varnel's unused-* warnings against luacheck's 211, 212 and 213:
#   bench/lint_vs_luacheck.sh [WORKSPACE]
# Without WORKSPACE, writes the add-on corpus of lint_corpus.py (200 add-ons)
# under WORK. Runs `varnel-pack --check --format=json` and
# `luacheck --only 211 212 213` (with --no-self: an unused implicit self is
# not reported by Varnel, by design) on the same scripts, and prints the
# precision and recall of Varnel's warnings taking luacheck's as the truth,
# by file, line and column, and the differences by kind.
# Environment: WORK (/tmp/varnel-lint), VARNEL_PACK (build/bin/varnel-pack),
# SELF=1 to leave out --no-self.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
repo=$(dirname "$here")
WORK=${WORK:-/tmp/varnel-lint}
pack=${VARNEL_PACK:-$repo/build/bin/varnel-pack}
command -v luacheck >/dev/null || { echo "luacheck is missing (package lua-check)" >&2; exit 1; }
workspace=${1:-}
if [ -z "$workspace" ]; then
  workspace=$WORK/corpus
  rm -rf "$workspace"
  python3 "$here/lint_corpus.py" 200 "$workspace"
fi
self=(--no-self)
[ "${SELF:-0}" != 0 ] && self=()
"$pack" -C "$workspace" --check --format=json -q -Wno-lua51-library -Wno-global-typo \
  > "$WORK/varnel.json" || true
(cd "$workspace" && luacheck --only 211 212 213 "${self[@]}" --formatter plain --codes \
  --no-config source > "$WORK/luacheck.txt") || true
python3 - "$WORK/varnel.json" "$WORK/luacheck.txt" <<'PY'
import collections, json, re, sys
varnel = json.load(open(sys.argv[1]))
ours = {}
compile_errors = set()
for p in varnel["problems"]:
    if p["severity"] == "error":
        compile_errors.add(p["file"])
    elif p["check"].startswith("unused-"):
        ours[(p["file"], p["line"], p["column"])] = p["message"]
theirs = {}
for line in open(sys.argv[2]):
    m = re.match(r"^(.*):(\d+):(\d+): \(W(21[123])\) (.*)$", line.rstrip("\n"))
    if m and m.group(1) not in compile_errors:
        theirs[(m.group(1), int(m.group(2)), int(m.group(3)))] = m.group(5)
both = set(ours) & set(theirs)
precision = len(both) / len(ours) if ours else 1.0
recall = len(both) / len(theirs) if theirs else 1.0
print(f"scripts compiled: {varnel['scripts'] - len(compile_errors)}; "
      f"varnel: {len(ours)} warnings, luacheck: {len(theirs)}, both: {len(both)}")
print(f"precision {100 * precision:.2f} %, recall {100 * recall:.2f} %")
kinds = collections.Counter(re.sub(r"'.*'", "'X'", theirs[k]) for k in set(theirs) - set(ours))
for kind, n in kinds.most_common(5):
    print(f"  luacheck only: {n} x {kind}")
kinds = collections.Counter(re.sub(r"'.*'", "'X'", ours[k]) for k in set(ours) - set(theirs))
for kind, n in kinds.most_common(5):
    print(f"  varnel only: {n} x {kind}")
PY
