#!/usr/bin/python3
"""Prints the benchmark's tables from its results file.

usage: summarize.py RESULTS.tsv JOBS [EXTRAS.tsv]

Each line of RESULTS is: group, case, round, seconds, peak resident KB.
Every row is compared with its group's base row, which ran in the same
rounds: the built-in pack among the main rows, the default job count among
the job counts, the smaller tree among the walks; the big pack is compared
with the main rows' built-in pack. "ratio" is the row's median over the
base's median; "paired" is the median, over the rounds, of the row's time
over the base's time in that round, which follows a load that drifts from
round to round; "min ratio" is the row's smallest time over the base's smallest, the
measure the targets are judged by on this shared machine (the quietest
round of each). Then each target as the ratio it is stated in, with the
measures of EXTRAS (lines of run.sh: the writes of a second pack, pings,
the watch, the compiler).
"""
import collections
import re
import statistics
import sys


def main():
    path, jobs = sys.argv[1], sys.argv[2]
    extras = collections.defaultdict(list)  # key -> [fields...] per line
    if len(sys.argv) > 3:
        for line in open(sys.argv[3]):
            fields = line.rstrip("\n").split("\t")
            extras[fields[0]].append(fields[1:])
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
        if group.startswith("watch") or group.startswith("window"):
            return (pack_group, "built-in")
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

    def least(key):
        return min(s for s, _ in runs[key].values())

    def min_ratio(key, b):
        if b not in runs or key not in runs:
            return None
        return least(key) / least(b)

    print("| group | case | runs | median s | min–max s | ms per script | ratio | paired | min ratio | peak MB |")
    print("|---|---|---|---|---|---|---|---|---|---|")
    order = ["main", "jobs", "walks", "pack", "watch", "window"]
    main_rows = ["built-in", "luac50", "stand-in", "minimal", "window", "reference", "floor",
                 "changed", "again"]

    def place(key):
        group, case = key
        return (order.index(group.split()[0]),
                main_rows.index(case) if case in main_rows else len(main_rows), files(group, case))

    for key in sorted(runs, key=place):
        group, case = key
        times = [s for s, _ in runs[key].values()]
        ratio, paired = ratios(key, base(group))
        least_ratio = min_ratio(key, base(group))
        print(f"| {group} | {case} | {len(times)} | {median(key):.2f} | "
              f"{min(times):.2f}–{max(times):.2f} | "
              f"{1000 * median(key) / files(group, case):.3f} | {ratio} | {paired} | "
              f"{'' if least_ratio is None else f'{least_ratio:.2f}'} | {peak_mb(key):.1f} |")

    built_in = (main_group, "built-in")
    watch_group = next((g for g, _ in runs if g.startswith("watch")), None)
    window_group = next((g for g, _ in runs if g.startswith("window")), None)
    targets = [
        ("10k built-in pack / floor", built_in, (main_group, "floor"), "<=", 1.5),
        ("-j 1 / -j 2, built-in", (jobs_group, "built-in -j 1"), (jobs_group, "built-in -j 2"),
         ">=", 1.7),
        ("repack, every source changed / fresh pack", (main_group, "changed"), built_in, "<=", 2.0),
        ("second pack, nothing changed / first pack", (main_group, "again"), built_in, "<=", 0.7),
        (f"{pack_group} / {main_group}", (pack_group, "built-in"), built_in, "<=", 10.5),
        ("window / varnel-pack, built-in", (main_group, "window"), built_in, "<=", 1.05),
        ("stand-in -j 2 / minimal_pack.c", (main_group, "stand-in"), (main_group, "minimal"),
         "<=", 1.1),
        (f"{watch_group}: --watch start-up / plain pack", (watch_group, "start-up"),
         (pack_group, "built-in"), "<=", 1.0),
        (f"{window_group}: window / varnel-pack", (window_group, "window"),
         (pack_group, "built-in"), "<=", 1.05),
    ]
    print("\n| target | min ratio | ratio of medians | paired | holds (min ratio) |")
    print("|---|---|---|---|---|")

    def row(name, value, holds, *middle):
        cells = " | ".join(list(middle) + [""] * (2 - len(middle)))
        print(f"| {name} | {value} | {cells} | {'yes' if holds else '**no**'} |")

    for name, key, b, sense, limit in targets:
        least_ratio = min_ratio(key, b)
        if least_ratio is None:
            continue
        ratio, paired = ratios(key, b)
        holds = least_ratio <= limit if sense == "<=" else least_ratio >= limit
        row(f"{name} {'≤' if sense == '<=' else '≥'} {limit}", f"{least_ratio:.2f}", holds,
            ratio, paired)
    if "again-changed" in extras:
        changed = max(int(f[1]) for f in extras["again-changed"])
        row("second pack: entries of data/ changed (inode, mtime, size), most in a round = 0",
            changed, changed == 0)
    if "again-strace" in extras:
        count, what = extras["again-strace"][0]
        row("second pack: calls that write (strace) = 0", f"{count} ({what.strip()})",
            int(count) == 0)
    if (pack_group, "built-in") in runs:
        mb = min(kb for _, kb in runs[(pack_group, "built-in")].values()) / 1024
        row(f"peak memory of the {pack_group} ≤ 64 MB", f"{mb:.1f} MB", mb <= 64)
    pings = [(k, f) for k in extras if k.startswith("ping") for f in extras[k]]
    if pings:
        worst = max(float(f[1]) for _, f in pings)
        answered = ", ".join(f[2] for _, f in pings)
        row(f"{pings[0][0]}: longest unanswered _NET_WM_PING ≤ 100 ms (worst round)",
            f"{worst:.0f} ms (answered per round: {answered})", worst <= 100)
    if "compiler" in extras and extras["compiler"][0][0]:
        ours = float(extras["compiler"][0][0])
        row("compiler: 28 MB/s / ours (processor time) ≤ 0.40", f"{28 / ours:.2f} ({ours:.1f} MB/s)",
            28 / ours <= 0.40)
    for key in sorted(extras):
        if key.startswith("watch") and key.endswith(" save"):
            for kind, n, p50, p95, worst, missed in extras[key]:
                row(f"{key[:-5]} {kind}: p95 ≤ 100 ms, max ≤ 500 ms ({n} saves, median {p50} ms,"
                    f" {missed} missed)", f"p95 {p95} ms, max {worst} ms",
                    float(p95) <= 100 and float(worst) <= 500 and missed == "0")
    for key in sorted(extras):
        if key.startswith("watch") and key.endswith(" idle"):
            ticks, seconds = extras[key][0]
            row(f"{key}: processor ticks in {seconds} s ≤ 2", ticks, int(ticks) <= 2)
        if key.startswith("idle"):
            worst = max(int(f[1]) for f in extras[key])
            row(f"watch {key[5:]} idle: processor ticks in 10 s ≤ 2 (worst round)", worst, worst <= 2)
    if watch_group and (watch_group, "start-up") in runs:
        mb = max(kb for _, kb in runs[(watch_group, "start-up")].values()) / 1024
        row(f"{watch_group}: peak memory (VmHWM) ≤ 64 MB", f"{mb:.1f} MB", mb <= 64)
    for key in ("load-start", "load-end"):
        if key in extras:
            print(f"\n{key}: {extras[key][0][0]}", end="")
    print()


if __name__ == "__main__":
    main()
