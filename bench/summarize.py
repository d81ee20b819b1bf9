#!/usr/bin/python3
"""Prints the benchmark's tables from its results file.

usage: summarize.py RESULTS.tsv JOBS

Each line of RESULTS is: group, case, round, seconds, peak resident KB.
Every row is compared with its group's base row, which ran in the same
rounds: the built-in pack among the main rows, the default job count among
the job counts, the smaller tree among the walks; the big pack is compared
with the main rows' built-in pack. "ratio" is the row's median over the
base's median; "paired" is the median, over the rounds, of the row's time
over the base's time in that round, which follows a load that drifts from
round to round. Then each target as the ratio it is stated in.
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

    main_group = next((g for g, _ in runs if g.startswith("main")), None)
    jobs_group = next((g for g, _ in runs if g.startswith("jobs")), None)
    pack_group = next((g for g, _ in runs if g.startswith("pack")), None)

    def files(group, case):
        return int(re.findall(r"\d+", f"{group} {case}")[-1 if group == "walks" else 0])

    def base(group):
        if group.startswith("main") or group.startswith("pack"):
            return (main_group, "built-in")
        if group.startswith("jobs"):
            return (group, f"built-in -j {jobs}")
        if group == "walks":
            return (group, min((c for g, c in runs if g == group), key=lambda c: files(group, c)))
        return None

    def median(key):
        return statistics.median(s for s, _ in runs[key].values())

    def peak_mb(key):
        return statistics.median(kb for _, kb in runs[key].values()) / 1024

    def ratios(key, b):
        """The ratio of medians and the paired ratio; empty strings without a base."""
        if b not in runs or key not in runs:
            return "", ""
        both = [r for r in runs[key] if r in runs[b]]
        paired = ""
        if len(both) > 1 or key[0] == b[0]:
            paired = f"{statistics.median(runs[key][r][0] / runs[b][r][0] for r in both):.2f}"
        return f"{median(key) / median(b):.2f}", paired

    print("| group | case | runs | median s | min–max s | ms per script | ratio | paired | peak MB |")
    print("|---|---|---|---|---|---|---|---|---|")
    order = ["main", "jobs", "walks", "pack"]
    main_rows = ["built-in", "luac50", "stand-in", "window", "reference", "floor"]

    def place(key):
        group, case = key
        return (order.index(group.split()[0]),
                main_rows.index(case) if case in main_rows else len(main_rows), files(group, case))

    for key in sorted(runs, key=place):
        group, case = key
        times = [s for s, _ in runs[key].values()]
        ratio, paired = ratios(key, base(group))
        print(f"| {group} | {case} | {len(times)} | {median(key):.2f} | "
              f"{min(times):.2f}–{max(times):.2f} | "
              f"{1000 * median(key) / files(group, case):.3f} | {ratio} | {paired} | "
              f"{peak_mb(key):.1f} |")

    built_in = (main_group, "built-in")
    targets = [
        ("built-in pack / shell pipeline", built_in, (main_group, "reference"), "<=", 0.05),
        ("built-in pack / floor", built_in, (main_group, "floor"), "<=", 3),
        ("window / built-in pack", (main_group, "window"), built_in, "<=", 1.10),
        (f"{pack_group} / {main_group}", (pack_group, "built-in"), built_in, "<=", 11),
        ("-j 1 / -j 2, built-in", (jobs_group, "built-in -j 1"), (jobs_group, "built-in -j 2"),
         ">=", 1.6),
    ]
    print("\n| target | ratio | paired | holds |")
    print("|---|---|---|---|")
    for name, key, b, sense, limit in targets:
        ratio, paired = ratios(key, b)
        if not ratio:
            continue
        holds = float(ratio) <= limit if sense == "<=" else float(ratio) >= limit
        print(f"| {name} {'≤' if sense == '<=' else '≥'} {limit} | {ratio} | {paired} | "
              f"{'yes' if holds else '**no**'} |")
    if (pack_group, "built-in") in runs:
        mb = peak_mb((pack_group, "built-in"))
        print(f"| peak memory of the {pack_group} ≤ 64 MB | {mb:.1f} MB |  | "
              f"{'yes' if mb <= 64 else '**no**'} |")


if __name__ == "__main__":
    main()
