#!/usr/bin/python3
"""Measures `varnel-pack --watch` on a workspace (bench/watch.sh runs it).

usage: watch_saves.py PACK WORKSPACE [--saves N] [--jobs J] [--idle S] [--seed S]
       watch_saves.py --window VARNEL WORKSPACE [--saves N] [--idle S] [--seed S]

Starts `PACK -C WORKSPACE --watch -j J` and takes, in this order:
- start-up: seconds from starting the program until it says it is watching
  (the walk, the watches on every folder and the first whole pack);
- idle: processor ticks (utime + stime of /proc/PID/stat, clock ticks) the
  watching process takes over S (10) seconds with nothing changing, after one
  second of quiet;
- saves: N (50) saves of each kind, one after the other, and for each the
  milliseconds from the end of the save (the last write, rename or close)
  until data/ holds the chunk of the saved text: the measuring side polls the
  data file every 1 ms (reads it whole: it must begin with ESC L u a P and
  hold the string constant the save put in). Kinds:
    inplace  the script's file opened, truncated and written again;
    replace  a temporary file beside it (NAME.lua.vbtmp) written, then
             renamed over the script, as many editors save;
    create   a new script written in a folder of the tree;
    move-in  a script written outside source/, then renamed into the tree;
    folder   a folder of 5 scripts (2 in a subfolder) made outside source/,
             then renamed into the tree (the time until the last chunk).
  A save not seen within 5 s counts as 5000 ms and as missed.
- the process's peak resident memory (VmHWM) at the end.
Then interrupts the program. Prints one line per measure, tab-separated:
  startup SECONDS | idle TICKS SECONDS | save KIND N P50 P95 MAX MISSED | vmhwm KB

With --window, the window program instead: `VARNEL WORKSPACE` on the X
display $DISPLAY, and Pack on Save turned on with Alt+S (xdotool). The
window says nothing on a stream, so the start-up ends when the process has
taken no processor time for one second (the first pack is done); the saves
follow as above, while bench/ping.py pings the window (_NET_WM_PING) from
Alt+S to the last save, and one more line gives its longest wait:
  ping LONGEST_MS ANSWERED AT_MS
"""
import argparse
import os
import random
import signal
import subprocess
import sys
import threading
import time

SIGNATURE = b"\x1bLuaP"
TIMEOUT = 5.0


def ticks(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])  # utime, stime (fields 14 and 15)


def vmhwm(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    return 0


def wait_chunk(path, mark, deadline):
    """Polls `path` every 1 ms until it is a chunk holding `mark`; the time then."""
    while True:
        try:
            with open(path, "rb") as f:
                body = f.read()
            if body.startswith(SIGNATURE) and mark in body:
                return time.monotonic()
        except OSError:
            pass
        now = time.monotonic()
        if now > deadline:
            return None
        time.sleep(0.001)


def percentile(values, p):
    values = sorted(values)
    k = max(0, min(len(values) - 1, int(round(p / 100 * len(values) + 0.5)) - 1))
    return values[k]


def run_saves(args, source, data, stage):
    """The saves of each kind, one line per kind (see the module's text)."""
    rng = random.Random(args.seed)
    scripts = []
    folders = set()
    for root, dirs, files in os.walk(source):
        rel = os.path.relpath(root, source)
        folders.add("" if rel == "." else rel)
        for name in files:
            if name.endswith(".lua") and "default_ini.lua" not in name.lower():
                scripts.append(os.path.join("" if rel == "." else rel, name))
    scripts.sort()
    folders = sorted(folders)
    rng.shuffle(scripts)
    counter = [0]

    def text(base=b""):
        counter[0] += 1
        mark = f"vbmark_{counter[0]}_{os.getpid()}".encode()
        return mark, b'vb_mark = "' + mark + b'"\n' + base

    def inplace(i):
        rel = scripts[i]
        path = os.path.join(source, rel)
        with open(path, "rb") as f:
            base = f.read()
        mark, body = text(base)
        with open(path, "wb") as f:
            f.write(body)
        return [(os.path.join(data, rel), mark)]

    def replace(i):
        rel = scripts[args.saves + i]
        path = os.path.join(source, rel)
        with open(path, "rb") as f:
            base = f.read()
        mark, body = text(base)
        with open(path + ".vbtmp", "wb") as f:
            f.write(body)
        os.replace(path + ".vbtmp", path)
        return [(os.path.join(data, rel), mark)]

    def create(i):
        rel = os.path.join(rng.choice(folders), f"vbnew_{i}.lua")
        mark, body = text(b"local x = 1\n")
        with open(os.path.join(source, rel), "wb") as f:
            f.write(body)
        return [(os.path.join(data, rel), mark)]

    def move_in(i):
        rel = os.path.join(rng.choice(folders), f"vbmoved_{i}.lua")
        outside = os.path.join(stage, f"vbmoved_{i}.lua")
        mark, body = text(b"local y = 2\n")
        with open(outside, "wb") as f:
            f.write(body)
        os.rename(outside, os.path.join(source, rel))
        return [(os.path.join(data, rel), mark)]

    def folder(i):
        name = f"vbfolder_{i}"
        made = os.path.join(stage, name)
        os.makedirs(os.path.join(made, "inner"))
        marks = []
        for k, sub in enumerate(["", "", "", "inner", "inner"]):
            rel = os.path.join(sub, f"f{k}.lua")
            mark, body = text(b"local z = 3\n")
            with open(os.path.join(made, rel), "wb") as f:
                f.write(body)
            marks.append((rel, mark))
        place = os.path.join(rng.choice(folders), name)
        os.rename(made, os.path.join(source, place))
        return [(os.path.join(data, place, rel), mark) for rel, mark in marks]

    kinds = [("inplace", inplace), ("replace", replace), ("create", create),
             ("move-in", move_in), ("folder", folder)]
    for kind, save in kinds:
        if args.saves == 0:
            break
        times, missed = [], 0
        for i in range(args.saves):
            waits = save(i)
            saved = time.monotonic()
            last = saved
            for path, mark in waits:
                seen = wait_chunk(path, mark, saved + TIMEOUT)
                if seen is None:
                    missed += 1
                    last = saved + TIMEOUT
                    break
                last = max(last, seen)
            times.append((last - saved) * 1000)
            time.sleep(rng.uniform(0.02, 0.08))  # the next save comes a little later
        print(f"save\t{kind}\t{len(times)}\t{percentile(times, 50):.1f}\t"
              f"{percentile(times, 95):.1f}\t{max(times):.1f}\t{missed}", flush=True)


def window_saves(args, ws, source, data, stage):
    """--window: Pack on Save in the window program, pinged meanwhile."""
    here = os.path.dirname(os.path.abspath(__file__))
    start = time.monotonic()
    proc = subprocess.Popen([args.pack, ws], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    threading.Thread(target=lambda: [sys.stderr.write("window: " + l.decode(errors="replace"))
                                     for l in proc.stderr], daemon=True).start()
    stop = os.path.join(stage, "ping.stop")
    pinger = None
    try:
        wid = subprocess.run(["xdotool", "search", "--all", "--sync", "--onlyvisible", "--pid",
                              str(proc.pid), "--name", "Varnel$"], capture_output=True,
                             text=True, timeout=60, check=True).stdout.split()[0]
        pinger = subprocess.Popen(["/usr/bin/python3", os.path.join(here, "ping.py"), wid, stop],
                                  stdout=subprocess.PIPE, text=True)
        time.sleep(0.3)  # its first answers come before Alt+S
        subprocess.run(["xdotool", "windowfocus", "--sync", wid, "key", "--clearmodifiers",
                        "alt+s"], check=True, timeout=30)
        # The first pack is over when the window has been all but idle for a
        # second: at most 2 ticks, since it answers the pings meanwhile.
        seen = [(time.monotonic(), ticks(proc.pid))]
        while True:
            time.sleep(0.1)
            seen.append((time.monotonic(), ticks(proc.pid)))
            second_ago = [t for t in seen if t[0] <= seen[-1][0] - 1.0]
            if second_ago and seen[-1][1] - second_ago[-1][1] <= 2:
                break
            if seen[-1][0] - start > 600:
                sys.exit("watch_saves: the window never went quiet")
        quiet_since = second_ago[-1][0]
        print(f"startup\t{quiet_since - start:.3f}", flush=True)
        before = ticks(proc.pid)
        time.sleep(args.idle)
        print(f"idle\t{ticks(proc.pid) - before}\t{args.idle:g}", flush=True)
        run_saves(args, source, data, stage)
        open(stop, "w").close()
        print(f"ping\t" + "\t".join(pinger.communicate(timeout=30)[0].split()), flush=True)
        print(f"vmhwm\t{vmhwm(proc.pid)}", flush=True)
    finally:
        open(stop, "w").close()
        if pinger and pinger.poll() is None:
            pinger.wait(30)
        proc.terminate()
        try:
            proc.wait(30)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()
        os.remove(stop)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("pack")
    parser.add_argument("workspace")
    parser.add_argument("--saves", type=int, default=50)
    parser.add_argument("--jobs", type=int, default=os.cpu_count())
    parser.add_argument("--idle", type=float, default=10.0)
    parser.add_argument("--seed", type=int, default=7)
    parser.add_argument("--window", action="store_true")
    args = parser.parse_args()
    ws = os.path.abspath(args.workspace)
    source, data, stage = (os.path.join(ws, d) for d in ("source", "data", "vbstage"))
    os.makedirs(stage, exist_ok=True)
    if args.window:
        window_saves(args, ws, source, data, stage)
        return

    start = time.monotonic()
    proc = subprocess.Popen([args.pack, "-C", ws, "--watch", "-j", str(args.jobs)],
                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    watching = threading.Event()
    startup = []

    def read_stderr():
        for line in proc.stderr:
            if b"watching" in line and not watching.is_set():
                startup.append(time.monotonic() - start)
                watching.set()
            elif b"watching" not in line and b"packed" not in line:
                sys.stderr.write("watch: " + line.decode(errors="replace"))

    threading.Thread(target=read_stderr, daemon=True).start()
    try:
        if not watching.wait(600):
            sys.exit("watch_saves: the watch never started")
        print(f"startup\t{startup[0]:.3f}", flush=True)

        time.sleep(1.0)
        before = ticks(proc.pid)
        time.sleep(args.idle)
        print(f"idle\t{ticks(proc.pid) - before}\t{args.idle:g}", flush=True)

        run_saves(args, source, data, stage)
        print(f"vmhwm\t{vmhwm(proc.pid)}", flush=True)
    finally:
        proc.send_signal(signal.SIGINT)
        try:
            proc.wait(30)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()


if __name__ == "__main__":
    main()
