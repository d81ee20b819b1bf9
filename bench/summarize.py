#!/usr/bin/python3
"""Prints the benchmark's table from its results file.

usage: summarize.py RESULTS.tsv JOBS

Each line of RESULTS is: group, case, round, seconds, peak resident KB.
Every row is compared with its group's base row, which ran in the same
rounds: the reference pipeline among the main rows, the default job count
among the job counts, the smaller tree among the walks. "ratio" is the
row's median over the base's median; "paired" is the median, over the
rounds, of the row's time over the base's time in that round, which follows
a load that drifts from round to round.
"""
import collections
import re
import statistics
import sys


def main():
    path, jobs = sys.argv[1], sys.argv[2]
    runs = collections.defaultdict(dict)  # (group, case) -> round -> (seconds, kb)
    for line in open(path):
        group, case, rnd, seconds, peak = line.rstrip("\n").split("\t")
        runs[(group, case)][rnd] = (float(seconds), int(peak))

    def files(group, case):
        return int(re.findall(r"\d+", f"{group} {case}")[-1 if group in ("walks", "memory") else 0])

    def base(group):
        if group.startswith("main"):
            return "reference"
        if group.startswith("jobs"):
            return f"varnel-pack -j {jobs}"
        if group == "walks":
            return min((c for g, c in runs if g == group), key=lambda c: files(group, c))
        return None

    def seconds(key):
        return [s for s, _ in runs[key].values()]

    print("| group | case | runs | median s | min–max s | ms per script | ratio | paired | peak MB |")
    print("|---|---|---|---|---|---|---|---|---|")
    order = ["main", "jobs", "walks", "memory", "pack"]
    for key in sorted(runs, key=lambda k: order.index(k[0].split()[0])):
        group, case = key
        med = statistics.median(seconds(key))
        ratio = paired = ""
        b = (group, base(group))
        if b[1] and b in runs:
            ratio = f"{med / statistics.median(seconds(b)):.2f}"
            both = [r for r in runs[key] if r in runs[b]]
            paired = f"{statistics.median(runs[key][r][0] / runs[b][r][0] for r in both):.2f}"
        peak = statistics.median(kb for _, kb in runs[key].values()) / 1024
        print(f"| {group} | {case} | {len(runs[key])} | {med:.2f} | "
              f"{min(seconds(key)):.2f}–{max(seconds(key)):.2f} | "
              f"{1000 * med / files(group, case):.3f} | {ratio} | {paired} | {peak:.1f} |")

    main_group = next((g for g, _ in runs if g.startswith("main")), None)
    window, pack = (main_group, "window"), (main_group, "varnel-pack")
    if window in runs and pack in runs:
        both = [r for r in runs[window] if r in runs[pack]]
        print(f"\nwindow / varnel-pack: ratio "
              f"{statistics.median(seconds(window)) / statistics.median(seconds(pack)):.2f}, paired "
              f"{statistics.median(runs[window][r][0] / runs[pack][r][0] for r in both):.2f}")


if __name__ == "__main__":
    main()
