#!/usr/bin/env python3
"""Two or more builds of varnel-pack (or one with different options), each
pack in turn, ROUNDS times:

    bench/ab_pack.py [--fresh | --changed K [--top]] [--rounds N] WORKSPACE LABEL=PACK[ OPTION...] ...

e.g. bench/ab_pack.py --fresh /tmp/tree old=/tmp/old/varnel-pack new=build/bin/varnel-pack
     bench/ab_pack.py /tmp/tree on=build/bin/varnel-pack "off=build/bin/varnel-pack -w"
     bench/ab_pack.py --changed 10 /tmp/tree on=build/bin/varnel-pack "off=build/bin/varnel-pack -w"

Each pack runs as `PACK -C WORKSPACE -q --format=json OPTION...`. --fresh
removes data/ and the record before each pack; without it the workspace is
packed as it is (after the first round, nothing changed). With --changed K,
each variant packs a copy of its own (WORKSPACE-LABEL, made anew and packed
once by it, so that each finds the record as a pack of its own left it),
and before each of its packs a comment line is added at the end of every
Kth source (0: none), or at the top with --top, so that every line after it
moves. Prints each one's median wall, user and system time, and the
medians of its rounds' ratios to the first one's (wall, and user + system),
paired round by round.
"""
import argparse
import os
import shutil
import statistics
import subprocess
import time


def own_copy(workspace, label, command):
    """WORKSPACE-LABEL, a copy of the workspace without its record, packed
    once by `command`; and its sources, in order."""
    copy = workspace.rstrip("/") + "-" + label
    shutil.rmtree(copy, ignore_errors=True)
    shutil.copytree(workspace, copy, symlinks=True)
    record = os.path.join(copy, ".varnel-record")
    if os.path.exists(record):
        os.remove(record)
    subprocess.run([command[0], "-C", copy, "-q"] + command[1:],
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    sources = sorted(os.path.join(folder, name)
                     for folder, _, names in os.walk(os.path.join(copy, "source"))
                     for name in names if name.endswith(".lua"))
    return copy, sources


def edit(sources, line, top):
    for source in sources:
        if top:
            with open(source, "r+") as f:
                text = f.read()
                f.seek(0)
                f.write(line + text)
        else:
            with open(source, "a") as f:
                f.write(line)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--fresh", action="store_true")
    parser.add_argument("--changed", type=int, default=None, metavar="K")
    parser.add_argument("--top", action="store_true")
    parser.add_argument("--rounds", type=int, default=11)
    parser.add_argument("workspace")
    parser.add_argument("variants", nargs="+", metavar="LABEL=PACK")
    args = parser.parse_args()
    if args.fresh and args.changed is not None:
        parser.error("--fresh and --changed do not go together")
    variants = []
    for text in args.variants:
        label, _, command = text.partition("=")
        variants.append((label, command.split()))
    trees = {label: (args.workspace, []) for label, _ in variants}
    if args.changed is not None:
        for label, command in variants:
            copy, sources = own_copy(args.workspace, label, command)
            trees[label] = (copy, sources[::args.changed] if args.changed > 0 else [])
    times = {label: [] for label, _ in variants}
    for round_number in range(args.rounds):
        for label, command in variants:
            workspace, sources = trees[label]
            if args.fresh:
                shutil.rmtree(os.path.join(workspace, "data"), ignore_errors=True)
                try:
                    os.remove(os.path.join(workspace, ".varnel-record"))
                except FileNotFoundError:
                    pass
            edit(sources, f"-- changed {round_number}\n", args.top)
            start = time.monotonic()
            child = subprocess.Popen(
                [command[0], "-C", workspace, "-q", "--format=json"] + command[1:],
                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            _, _, usage = os.wait4(child.pid, 0)  # processor time to the microsecond
            times[label].append((time.monotonic() - start, usage.ru_utime, usage.ru_stime))
    first = variants[0][0]
    for label, _ in variants:
        runs = times[label]
        wall = statistics.median(r[0] for r in runs)
        user = statistics.median(r[1] for r in runs)
        system = statistics.median(r[2] for r in runs)
        pairs = list(zip(times[first], runs))
        ratio_wall = statistics.median(b[0] / a[0] for a, b in pairs)
        ratio_cpu = statistics.median((b[1] + b[2]) / (a[1] + a[2]) for a, b in pairs)
        print(f"{label:10} wall {wall:.4f} s, user {user:.3f} s, system {system:.3f} s; "
              f"over {first}: wall {ratio_wall:.3f}, processor {ratio_cpu:.3f}")


if __name__ == "__main__":
    main()
