#!/usr/bin/python3
"""Writes a benchmark workspace: a source/ tree of Lua scripts, or, with
--compiled, a data/ tree of the same shape holding compiled chunks beside an
empty source/ (nothing to copy and nothing to compile: only the walks run).

usage: make_tree.py [--compiled] [--seed S] N WORKSPACE

The tree is the same for the same N and seed: folders up to 5 deep, about 25
files a folder, sizes 200 B to 8 KB, about 1 in 40 names containing
"default_ini.lua" in some case, about 1 in 20 of another extension.
"""
import argparse
import os
import random

SIGNATURE = b"\x1bLuaP"
OTHER_EXTENSIONS = [".txt", ".json", ".LUA", ".luac", ".md"]
EXCLUDED_NAMES = ["default_ini.lua", "Default_Ini.lua", "DEFAULT_INI.lua", "old_default_ini.lua"]
MAX_DEPTH = 5
FILES_PER_FOLDER = 25

# Lines to cut scripts from. No line holds "FAIL" or "NOCHUNK": the stand-in
# compiler reacts to those words.
LINES = [
    "local function update(self, dt)\n",
    "  self.x = self.x + self.vx * dt\n",
    "  if self.hp <= 0 then return nil end\n",
    "end\n",
    "-- keep the spawn table small; it is scanned every frame\n",
    "local spawn = { x = 12, y = 40, kind = \"goblin\", wave = 3 }\n",
    "for i = 1, table.getn(units) do units[i]:think() end\n",
    "function Map:load(name) return dofile(\"maps/\" .. name .. \".lua\") end\n",
    "local msg = string.format(\"%s has %d gold\", who, gold)\n",
    "while queue.first <= queue.last do pop(queue) end\n",
]


def folders(rng, count):
    """`count` folder paths ("" is the root), each under an earlier one."""
    made = [("", 0)]
    for i in range(1, count):
        parent, depth = rng.choice([f for f in made if f[1] < MAX_DEPTH])
        made.append((f"{parent}dir{i:05d}/", depth + 1))
    return [path for path, _ in made]


def script(rng):
    size = rng.randint(200, 8192)
    text = bytearray()
    while len(text) < size:
        text += rng.choice(LINES).encode()
    return bytes(text[:size])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--compiled", action="store_true")
    parser.add_argument("--seed", type=int, default=5)
    parser.add_argument("n", type=int)
    parser.add_argument("workspace")
    args = parser.parse_args()

    rng = random.Random(args.seed)
    tree = os.path.join(args.workspace, "data" if args.compiled else "source")
    os.makedirs(os.path.join(args.workspace, "source"), exist_ok=True)
    places = folders(rng, max(1, args.n // FILES_PER_FOLDER))
    for i in range(args.n):
        folder = os.path.join(tree, rng.choice(places))
        roll = rng.randrange(40)
        if roll == 0:
            name = f"s{i:06d}_{rng.choice(EXCLUDED_NAMES)}"
        elif roll in (1, 2):  # 2 in 40: another extension
            name = f"s{i:06d}{rng.choice(OTHER_EXTENSIONS)}"
        else:
            name = f"s{i:06d}.lua"
        os.makedirs(folder, exist_ok=True)
        body = script(rng)
        if args.compiled and name.endswith(".lua"):
            body = SIGNATURE + body
        with open(os.path.join(folder, name), "wb") as out:
            out.write(body)


if __name__ == "__main__":
    main()
