#!/usr/bin/env python3
"""Two or more builds of varnel-pack (or one with different options), each
pack in turn on the one workspace, ROUNDS times:

    bench/ab_pack.py [--fresh] [--rounds N] WORKSPACE LABEL=PACK[ OPTION...] ...

e.g. bench/ab_pack.py --fresh /tmp/tree old=/tmp/old/varnel-pack new=build/bin/varnel-pack
     bench/ab_pack.py /tmp/tree on=build/bin/varnel-pack "off=build/bin/varnel-pack -w"

Each pack runs as `PACK -C WORKSPACE -q --format=json OPTION...`. --fresh
removes data/ and the record before each pack; without it the workspace is
packed as it is (after the first round, nothing changed). Prints each one's
median wall, user and system time, and the medians of its rounds' ratios
to the first one's (wall, and user + system), paired round by round.
"""
import argparse
import os
import shutil
import statistics
import subprocess
import time


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--fresh", action="store_true")
    parser.add_argument("--rounds", type=int, default=11)
    parser.add_argument("workspace")
    parser.add_argument("variants", nargs="+", metavar="LABEL=PACK")
    args = parser.parse_args()
    variants = []
    for text in args.variants:
        label, _, command = text.partition("=")
        variants.append((label, command.split()))
    times = {label: [] for label, _ in variants}
    for _ in range(args.rounds):
        for label, command in variants:
            if args.fresh:
                shutil.rmtree(os.path.join(args.workspace, "data"), ignore_errors=True)
                try:
                    os.remove(os.path.join(args.workspace, ".varnel-record"))
                except FileNotFoundError:
                    pass
            start = time.monotonic()
            child = subprocess.Popen(
                [command[0], "-C", args.workspace, "-q", "--format=json"] + command[1:],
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
