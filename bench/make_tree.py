#!/usr/bin/python3
"""Writes a benchmark workspace: a source/ tree of Lua scripts, or, with
--compiled, a data/ tree of the same shape holding compiled chunks beside an
empty source/ (nothing to copy and nothing to compile: only the walks run).

usage: make_tree.py [--compiled | --compilable | --tidy] [--seed S] [--folders F] N WORKSPACE

By default a script is lines picked at random and cut at its size, so it is
not valid Lua (the stand-in compiler does not care). --compilable writes
whole Lua 5.0 scripts instead, of the same sizes give or take one block, for
measuring a real compiler. --tidy writes compilable scripts of a kept-up
workspace: about one warning a script where --compilable gives about 14.

The tree is the same for the same N and seed: folders up to 5 deep, about 25
files a folder, sizes 200 B to 8 KB, about 1 in 40 names containing
"default_ini.lua" in some case, about 1 in 20 of another extension.
--folders F spreads the files over F folders instead of N / 25.
"""
import argparse
import os
import random
import re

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


# Blocks of Lua 5.0 for --compilable scripts. Each {name}, {num} or {word}
# is filled with a fresh pick, so scripts hold many different constants.
BLOCKS = [
    r"""local function {name}(self, {name}, dt)
  local nx = self.{name} + self.vx * dt
  if nx > {num} and dt ~= nil then
    self.{name} = nx - {num}
  elseif nx < -{num} then
    return nil
  else
    self.y = (self.y or 0) / {num}
  end
  return nx, self.y
end
""",
    r"""local {name} = {{ {name} = {num}, {name} = "{word} {word}", kind = "{word}",
  {num}, {num}, {num}, flags = {{ true, false, nil }}, [{num}] = "{word}" }}
""",
    r"""function {Name}:{name}(list)
  local total = 0
  for i = 1, table.getn(list) do
    total = total + list[i].{name} * {num}
  end
  self.{name} = total
  return total
end
""",
    r"""for key, value in pairs({name}) do
  if type(value) == "table" and value.{name} then
    {name}[key] = value.{name} .. "{word}"
  end
end
""",
    r"""-- {word} {word} {word}: keep the {word} table small, it is scanned every frame
local msg = string.format("%s has %d {word}", {name}, {name} + {num})
print(msg .. "\n\t{word}")
""",
    r"""local function make_{name}()
  local count = {num}
  return function(step)
    count = count + (step or 1)
    return count
  end
end
""",
    r"""while queue.first <= queue.last and not queue.{name} do
  local item = queue[queue.first]
  queue[queue.first] = nil
  queue.first = queue.first + 1
  {Name}.{name}(item, "{word}")
end
""",
    r"""--[[ {word} {word}
  {word} {word} {word} ]]
repeat
  {name} = {name} - {num}
until {name} <= 0 or {name} == {num}
""",
    r"""function {Name}.{name}(...)
  local n = arg.n
  local first, second = arg[1], arg[2]
  if n == 0 then return end
  return {Name}.{name}(first, second, unpack(arg))
end
""",
    r"""local {name} = [[
{word} {word} {word} {word}
{word} {word}]]
local {name} = '{word}\'s {word}' .. {name}
""",
    r"""{Name}.{name} = {Name}.{name} or {{}}
{Name}.{name}[{num}] = {{ x = {num}, y = {num}.5, scale = 1e3, name = "{word}" }}
""",
]
# --tidy: blocks of a kept-up workspace, which give no warning: every local
# is read, and the globals they read are assigned (the classes and `queue` in
# a script of their own, the rest where they are read).
TIDY_BLOCKS = [
    r"""local function {name}_step(self, dt)
  local nx = self.x + self.vx * dt
  if nx > {num} and dt ~= nil then
    self.x = nx - {num}
  else
    self.y = (self.y or 0) / {num}
  end
  return nx, self.y
end
{Name}.{name}_step = {name}_step
""",
    r"""{Name}.{name} = {{ {name} = {num}, kind = "{word}", {num}, {num}, flags = {{ true, false }} }}
""",
    r"""function {Name}:{name}(list)
  local total = 0
  for i = 1, table.getn(list) do
    total = total + list[i].{name} * {num}
  end
  self.{name} = total
  return total
end
""",
    r"""for key, value in pairs({Name}) do
  if type(value) == "table" and value.{name} then
    {Name}[key] = value.{name} .. "{word}"
  end
end
""",
    r"""-- {word} {word} {word}: keep the {word} table small, it is scanned every frame
local msg = string.format("%s has %d {word}", {Name}.name or "?", {num})
print(msg .. "\n\t{word}")
""",
    r"""local function make_{name}()
  local count = {num}
  return function(step)
    count = count + (step or 1)
    return count
  end
end
{Name}.make_{name} = make_{name}
""",
    r"""while queue.first <= queue.last and not queue.{name} do
  local item = queue[queue.first]
  queue[queue.first] = nil
  queue.first = queue.first + 1
  {Name}.{name}(item, "{word}")
end
""",
    r"""--[[ {word} {word}
  {word} {word} {word} ]]
{name} = {num}
repeat
  {name} = {name} - {num}
until {name} <= 0
""",
    r"""function {Name}.{name}(...)
  local n = arg.n
  local first, second = arg[1], arg[2]
  if n == 0 then return end
  return {Name}.{name}(first, second, unpack(arg))
end
""",
    r"""local {name}_text = [[
{word} {word} {word}]]
{Name}.{name}_text = '{word}\'s {word}' .. {name}_text
""",
]
# In a --tidy script, one block in this many is one of BLOCKS: a few warnings.
UNTIDY_ONE_IN = 30
WORDS = ["goblin", "wave", "spawn", "gold", "unit", "map", "tile", "hero",
         "quest", "item", "shield", "sword", "potion", "timer", "frame",
         "sound", "music", "enemy", "path", "door", "key", "chest", "level"]
CLASSES = ["Map", "Unit", "Hero", "Quest", "Inventory", "Spawner", "Ui"]


def block(rng, tidy=False):
    """One block of BLOCKS (TIDY_BLOCKS) with every placeholder filled; in a
    tidy block every {name} and every {Name} is the same one."""
    fills = {
        "name": lambda: f"{rng.choice(WORDS)}_{rng.randrange(50)}",
        "Name": lambda: rng.choice(CLASSES),
        "num": lambda: str(rng.randrange(1, 1000)),
        "word": lambda: rng.choice(WORDS),
    }
    blocks = BLOCKS
    if tidy and rng.randrange(UNTIDY_ONE_IN) != 0:
        blocks = TIDY_BLOCKS
        name, cls = fills["name"](), fills["Name"]()
        fills["name"] = lambda: name
        fills["Name"] = lambda: cls
    text = rng.choice(blocks).replace("{{", "\0").replace("}}", "\1")
    text = re.sub(r"\{(\w+)\}", lambda m: fills[m.group(1)](), text)
    return text.replace("\0", "{").replace("\1", "}")


def compilable_script(rng, tidy=False):
    size = rng.randint(200, 8192)
    text = ""
    while len(text) < size:
        text += block(rng, tidy)
    return text.encode()


def main():
    parser = argparse.ArgumentParser()
    kind = parser.add_mutually_exclusive_group()
    kind.add_argument("--compiled", action="store_true")
    kind.add_argument("--compilable", action="store_true")
    kind.add_argument("--tidy", action="store_true")
    parser.add_argument("--seed", type=int, default=5)
    parser.add_argument("--folders", type=int, default=0)
    parser.add_argument("n", type=int)
    parser.add_argument("workspace")
    args = parser.parse_args()

    rng = random.Random(args.seed)
    tree = os.path.join(args.workspace, "data" if args.compiled else "source")
    os.makedirs(os.path.join(args.workspace, "source"), exist_ok=True)
    places = folders(rng, args.folders or max(1, args.n // FILES_PER_FOLDER))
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
        if args.compilable or args.tidy:
            body = compilable_script(rng, args.tidy)
        else:
            body = script(rng)
        if args.compiled and name.endswith(".lua"):
            body = SIGNATURE + body
        with open(os.path.join(folder, name), "wb") as out:
            out.write(body)
    if args.tidy:
        with open(os.path.join(tree, "classes.lua"), "w") as out:
            out.writelines(f"{cls} = {{}}\n" for cls in CLASSES)
            out.write("queue = { first = 1, last = 0 }\n")


if __name__ == "__main__":
    main()
