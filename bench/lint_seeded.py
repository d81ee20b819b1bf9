#!/usr/bin/python3
"""Seeded mistakes: bench/lint_seeded.py VARNEL_PACK WORK [ADDONS]

Writes the add-on corpus of lint_corpus.py (ADDONS add-ons, default 100,
seed 7) to WORK/clean, checks it with VARNEL_PACK (--check --format=json)
and counts the lua51-library and global-typo warnings there: false
warnings, also per 10,000 lines. Then copies it to WORK/seeded with one
mistake put into each script that has a place for one (a later-Lua library
call, or a misspelt global: a Lua 5.0 library name, a library field, or a
global the add-on assigns), and counts how many of them the warnings find
(same file, line and check) and how many other warnings appear.
Exit status 1 when a clean script gets one of those warnings, or when
fewer than 9 mistakes in 10 are found (ctest runs it so, on 30 add-ons).
A mistake seeded where a global is assigned is found where it is read.
"""
import json
import os
import random
import re
import shutil
import subprocess
import sys

here = os.path.dirname(os.path.abspath(__file__))

# (pattern in a clean line, replacement, check that must find it)
SEEDS = [
    (r"string\.format\(", "string.gmatch(", "lua51-library"),
    (r"string\.find\(", "string.match(", "lua51-library"),
    (r"table\.getn\(", "table.maxn(", "lua51-library"),
    (r"math\.floor\(", "math.fmod(", "lua51-library"),
    (r"\bprint\(", "pirnt(", "global-typo"),
    (r"string\.format\(", "string.fromat(", "global-typo"),
    (r"table\.getn\(", "table.getm(", "global-typo"),
    (r"math\.floor\(", "math.flor(", "global-typo"),
    (r"(\w+)_Settings\b", r"\1_Setings", "global-typo"),
    (r"\bpairs\(", "pairz(", "global-typo"),
]


def check(pack, workspace):
    ran = subprocess.run([pack, "-C", workspace, "--check", "--format=json", "-q"],
                         stdout=subprocess.PIPE, check=False)
    return json.loads(ran.stdout)["problems"]


def lines_of(workspace):
    total = 0
    for root, _, files in os.walk(os.path.join(workspace, "source")):
        for name in files:
            with open(os.path.join(root, name), encoding="utf-8") as f:
                total += sum(1 for _ in f)
    return total


def main():
    pack, work = sys.argv[1], sys.argv[2]
    addons = int(sys.argv[3]) if len(sys.argv) > 3 else 100
    clean, seeded = os.path.join(work, "clean"), os.path.join(work, "seeded")
    shutil.rmtree(work, ignore_errors=True)
    subprocess.run([sys.executable, os.path.join(here, "lint_corpus.py"), "--seed", "7",
                    str(addons), clean], check=True)
    wanted = ("lua51-library", "global-typo")
    false = [p for p in check(pack, clean) if p["check"] in wanted or p["severity"] == "error"]
    lines = lines_of(clean)
    print(f"clean: {lines} lines, {len(false)} lua51-library or global-typo warnings "
          f"({10000 * len(false) / lines:.2f} per 10,000 lines)")
    for p in false[:5]:
        print(f"  {p['file']}:{p['line']}: {p['message']}")

    shutil.copytree(clean, seeded)
    rng = random.Random(7)
    expected = {}
    for root, _, files in os.walk(os.path.join(seeded, "source")):
        for name in sorted(files):
            path = os.path.join(root, name)
            with open(path, encoding="utf-8") as f:
                text = f.read().split("\n")
            places = [(i, s) for i, line in enumerate(text) for s in SEEDS
                      if re.search(s[0], line) and "local function" not in line]
            if not places:
                continue
            i, (pattern, replacement, check_name) = rng.choice(places)
            text[i] = re.sub(pattern, replacement, text[i], count=1)
            with open(path, "w", encoding="utf-8") as f:
                f.write("\n".join(text))
            expected[(os.path.relpath(path, seeded), i + 1)] = check_name
    found = set()
    others = 0
    for p in check(pack, seeded):
        if p["check"] not in wanted:
            continue
        key = (p["file"], p["line"])
        if expected.get(key) == p["check"]:
            found.add(key)
        else:
            others += 1
    by_check = {}
    for key, check_name in expected.items():
        hit, total = by_check.get(check_name, (0, 0))
        by_check[check_name] = (hit + (key in found), total + 1)
    print(f"seeded: {len(expected)} mistakes, {len(found)} found "
          f"({100 * len(found) / max(1, len(expected)):.1f} %), {others} other warnings")
    for check_name, (hit, total) in sorted(by_check.items()):
        print(f"  {check_name}: {hit} of {total}")
    # fails on a false warning in clean code, or when fewer than 9 in 10 are found
    return 1 if false or len(found) < 0.9 * len(expected) else 0


if __name__ == "__main__":
    sys.exit(main())
