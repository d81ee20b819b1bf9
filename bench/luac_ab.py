#!/usr/bin/python3
"""Times two luac50 programs by turns, in one run, as a pack uses them: a
process per script (`LUAC -o OUT FILE`).

usage: luac_ab.py [--rounds R] [--starts S] [--huge FILE] OLD NEW FOLDER

Each round runs both programs (in alternating order) over every .lua file of
FOLDER, a process after another, and adds up their processor time (user +
system, from wait4), wall time and page faults (ru_minflt, the steadiest
figure on a busy machine); with --huge, each then compiles FILE once more on
its own, for its time, peak memory (ru_maxrss) and page faults. Last, S starts of
each on an empty script, by turns. Before any timing, both programs compile
every file in both layouts and their chunks are compared byte for byte: any
difference stops the run.

Prints per program the median and the smallest of each figure, and the
ratios NEW / OLD: of the medians, of the smallest, and the median of the
ratios of one round (paired).
"""
import argparse
import filecmp
import os
import statistics
import sys
import tempfile
import time


def run(argv):
    """Runs argv; returns (wall s, processor s, peak KB, page faults)."""
    began = time.perf_counter()
    pid = os.posix_spawn(argv[0], argv, os.environ)
    _, status, usage = os.wait4(pid, 0)
    wall = time.perf_counter() - began
    if status != 0:
        sys.exit(f"failed ({status}): {' '.join(argv)}")
    return wall, usage.ru_utime + usage.ru_stime, usage.ru_maxrss, usage.ru_minflt


def same_chunks(programs, files, work):
    for layout in ("--layout=classic32", "--layout=lp64"):
        for f in files:
            outs = []
            for i, p in enumerate(programs):
                outs.append(os.path.join(work, f"check{i}.luac"))
                run([p, layout, "-o", outs[-1], f])
            if not filecmp.cmp(outs[0], outs[1], shallow=False):
                sys.exit(f"chunks differ ({layout}): {f}")


def row(label, unit, scale, old, new):
    digits = 3 if unit else 0  # counts are whole

    def fig(v):
        return f"{statistics.median(v) * scale:.{digits}f} (min {min(v) * scale:.{digits}f})"
    paired = statistics.median(n / o for o, n in zip(old, new))
    print(f"| {label} | {unit} | {fig(old)} | {fig(new)} | "
          f"{statistics.median(new) / statistics.median(old):.3f} | {min(new) / min(old):.3f} | "
          f"{paired:.3f} |")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rounds", type=int, default=7)
    parser.add_argument("--starts", type=int, default=500)
    parser.add_argument("--huge", default="")
    parser.add_argument("old")
    parser.add_argument("new")
    parser.add_argument("folder")
    args = parser.parse_args()

    programs = {"old": os.path.realpath(args.old), "new": os.path.realpath(args.new)}
    files = sorted(os.path.join(args.folder, f) for f in os.listdir(args.folder)
                   if f.endswith(".lua"))
    megabytes = sum(os.path.getsize(f) for f in files) / 1e6
    work = tempfile.mkdtemp(prefix="luac-ab-")
    out = os.path.join(work, "out.luac")
    empty = os.path.join(work, "empty.lua")
    open(empty, "w").close()

    same_chunks(list(programs.values()), files + ([args.huge] if args.huge else []), work)
    print(f"chunks of {len(files)} scripts{' and the huge one' if args.huge else ''}: "
          "identical in both layouts")

    names = list(programs)
    cpu = {n: [] for n in names}
    wall = {n: [] for n in names}
    huge_cpu = {n: [] for n in names}
    huge_peak = {n: [] for n in names}
    faults = {n: [] for n in names}
    huge_faults = {n: [] for n in names}
    for r in range(args.rounds):
        for n in (names if r % 2 == 0 else names[::-1]):
            times = [run([programs[n], "-o", out, f]) for f in files]
            wall[n].append(sum(t[0] for t in times))
            cpu[n].append(sum(t[1] for t in times))
            faults[n].append(sum(t[3] for t in times))
            if args.huge:
                _, c, peak, f = run([programs[n], "-o", out, args.huge])
                huge_cpu[n].append(c)
                huge_peak[n].append(peak / 1024)
                huge_faults[n].append(f)
    start_cpu = {n: [] for n in names}
    start_wall = {n: [] for n in names}
    for n in names:  # warm the caches
        for _ in range(20):
            run([programs[n], "-o", out, empty])
    for i in range(args.starts):
        for n in (names if i % 2 == 0 else names[::-1]):
            w, c, _, _ = run([programs[n], "-o", out, empty])
            start_wall[n].append(w)
            start_cpu[n].append(c)

    print(f"\nold: {programs['old']}\nnew: {programs['new']}")
    print(f"{len(files)} scripts, {megabytes:.2f} MB, {args.rounds} rounds by turns; "
          f"{args.starts} starts of each\n")
    print("| figure | unit | old: median (min) | new: median (min) | ratio of medians "
          "| ratio of min | paired |")
    print("|---|---|---|---|---|---|---|")
    row(f"processor time, {len(files)} scripts", "s", 1, cpu["old"], cpu["new"])
    row(f"wall time, {len(files)} scripts", "s", 1, wall["old"], wall["new"])
    row(f"page faults, {len(files)} scripts", "", 1, faults["old"], faults["new"])
    if args.huge:
        mb = os.path.getsize(args.huge) / 1e6
        row(f"processor time, one {mb:.1f} MB script", "s", 1, huge_cpu["old"], huge_cpu["new"])
        row(f"peak memory, one {mb:.1f} MB script", "MB", 1, huge_peak["old"], huge_peak["new"])
        row(f"page faults, one {mb:.1f} MB script", "", 1, huge_faults["old"], huge_faults["new"])
    row("processor time per start, empty script", "ms", 1000, start_cpu["old"], start_cpu["new"])
    row("wall time per start, empty script", "ms", 1000, start_wall["old"], start_wall["new"])
    print(f"\nmachine: {os.cpu_count()} processors, load average "
          f"{' '.join(f'{x:.2f}' for x in os.getloadavg())}")
    for f in os.listdir(work):
        os.remove(os.path.join(work, f))
    os.rmdir(work)


if __name__ == "__main__":
    main()
