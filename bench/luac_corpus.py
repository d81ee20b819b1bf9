#!/usr/bin/python3
"""Writes a corpus of game add-on and mod style Lua 5.0 scripts for timing a
compiler program, shaped like real add-on folders rather than like the
blocks of make_tree.py:

  addon   OO through metatables (Class.__index = Class, setmetatable), event
          handlers with long if/elseif chains, slash commands, saved settings,
          string work through the string library, `arg` and table.getn in
          vararg functions, closures;
  locale  L["phrase"] = "translation" lines and big constructors of phrases,
          with escapes and format directives;
  data    data tables of thousands of entries: records keyed by id, "a:b:c"
          strings, lists of coordinates, nested tables (one main function of
          many instructions and many constants);
  long    a few very long functions (state machines, unrolled setup code);
  tiny    bindings and one-screen scripts.

usage: luac_corpus.py [--seed S] [--huge BYTES] N FOLDER

N files of mixed kinds and sizes (median about 6 KB, a tail of data files
up to about 300 KB; about 1.5 MB for 100, as in real add-on folders); with
--huge, one more data file of BYTES (e.g. 3500000), named huge_data.lua.
The same seed and N give the same files, byte for byte.
"""
import argparse
import os
import random

WORDS = ["health", "mana", "target", "party", "bag", "slot", "item", "spell", "zone", "timer",
         "count", "total", "name", "level", "frame", "button", "color", "text", "value", "index",
         "limit", "offset", "width", "height", "scale", "alpha", "delay", "elapsed", "money",
         "player", "unit", "link", "entry", "line", "quest", "buff", "debuff", "raid", "guild",
         "loot", "vendor", "repair", "cooldown", "cast", "range", "threat", "honor", "mount"]
PHRASES = ["You are not in a party", "Cannot do that while in combat", "Loot rolls",
           "Auto repair cost %s", "Not enough money", "%d items sold for %s",
           "Quest completed: %s", "Click to toggle", "Shift-click to link", "Show minimap button",
           "Hide in combat", "Lock frames", "Reset position", "Scale", "Opacity",
           "Sort bags by quality", "Ignore junk", "Announce to raid", "Whisper the target",
           "%s has joined the group", "%s has left the group", "Cooldown ready: %s",
           "Out of range", "Profile \"%s\" loaded", "Use the mouse wheel to zoom\nin and out"]
EVENTS = ["PLAYER_ENTERING_WORLD", "VARIABLES_LOADED", "ADDON_LOADED", "BAG_UPDATE",
          "UNIT_HEALTH", "UNIT_MANA", "PLAYER_TARGET_CHANGED", "CHAT_MSG_LOOT",
          "CHAT_MSG_SYSTEM", "PARTY_MEMBERS_CHANGED", "RAID_ROSTER_UPDATE", "MERCHANT_SHOW",
          "MERCHANT_CLOSED", "QUEST_COMPLETE", "SPELLCAST_START", "SPELLCAST_STOP",
          "PLAYER_REGEN_DISABLED", "PLAYER_REGEN_ENABLED", "ZONE_CHANGED", "UI_ERROR_MESSAGE"]
GAME = ["CreateFrame", "GetTime", "UnitName", "UnitHealth", "UnitHealthMax", "UnitLevel",
        "GetItemInfo", "GetNumPartyMembers", "PlaySound", "GetContainerNumSlots",
        "GetContainerItemLink", "IsShiftKeyDown", "GetZoneText", "SendChatMessage", "getglobal"]
ADDONS = ["Bagger", "HealWatch", "QuestLog", "MapPins", "LootTrack", "BuffBar", "Cooldowns",
          "ChatLink", "PartyFrames", "AutoRepair", "DamageMeter", "TradeHelper", "Gatherer",
          "RaidAlert", "ThreatMeter", "XPBar", "FlightTimes", "AuctionScan", "CastBar"]
ZONES = ["Elwynn Forest", "Westfall", "Duskwood", "Stranglethorn Vale", "The Barrens",
         "Ashenvale", "Tanaris", "Winterspring", "Silithus", "Eastern Plaguelands"]

# Kinds with their weight and size range in bytes (drawn log-uniformly).
KINDS = [("addon", 55, 1000, 25000), ("locale", 13, 3000, 80000),
         ("data", 12, 10000, 300000), ("long", 10, 6000, 60000), ("tiny", 10, 150, 1500)]


class Writer:
    def __init__(self, rng, addon):
        self.rng = rng
        self.addon = addon
        self.out = []
        self.size = 0

    def add(self, text):
        self.out.append(text)
        self.size += len(text)

    def word(self):
        return self.rng.choice(WORDS)

    def ident(self):
        return f"{self.word()}{self.rng.choice(['', 'Count', 'List', 'Frame', str(self.rng.randrange(9))])}"

    def number(self):
        r = self.rng.randrange(6)
        if r == 0:
            return f"{self.rng.uniform(0, 100):.2f}"
        if r == 1:
            return str(self.rng.randrange(1, 20))
        return str(self.rng.randrange(1, 5000))

    def phrase(self):
        return self.rng.choice(PHRASES)

    def text(self):
        return "".join(self.out).encode()


def quote(s):
    return '"' + s.replace("\\", "\\\\").replace('"', '\\"').replace("\n", "\\n") + '"'


# --- add-on code -------------------------------------------------------------

def addon_header(w):
    a = w.addon
    w.add(f"-- {a}: {w.word()} {w.word()} helper\n")
    w.add(f"{a} = {{}}\n{a}.__index = {a}\n{a}.version = \"1.{w.rng.randrange(20)}\"\n")
    w.add(f"local L = {a}_Locale or {{}}\n")
    w.add(f"{a}_Settings = {a}_Settings or {{\n")
    for _ in range(w.rng.randrange(4, 14)):
        v = w.rng.choice(["true", "false", w.number(), quote(w.word())])
        w.add(f"  {w.ident()} = {v},\n")
    w.add("}\n\n")


def addon_class(w):
    a, cls = w.addon, w.addon + w.rng.choice(["Bar", "Button", "Entry", "Timer", "List"])
    fields = [w.ident() for _ in range(w.rng.randrange(2, 6))]
    w.add(f"{cls} = {{}}\n{cls}.__index = {cls}\nsetmetatable({cls}, {{ __index = {a} }})\n\n")
    w.add(f"function {cls}:new(o)\n  o = o or {{}}\n  setmetatable(o, self)\n")
    for f in fields:
        w.add(f"  o.{f} = o.{f} or {w.number()}\n")
    w.add("  return o\nend\n\n")
    w.add(f"function {cls}:Update(elapsed)\n  self.elapsed = (self.elapsed or 0) + elapsed\n"
          f"  if self.elapsed < {w.rng.choice(['0.1', '0.2', '0.5', '1'])} then return end\n"
          f"  self.elapsed = 0\n")
    for f in fields:
        w.add(f"  self.{f} = math.min(self.{f} + {w.number()}, {w.number()})\n")
    w.add(f"  local text = string.format(\"%s: %d/%d\", self.{fields[0]}, self.{fields[-1]}, "
          f"{w.number()})\n  if self.label then self.label:SetText(text) end\nend\n\n")


def addon_print(w):
    a = w.addon
    w.add(f"function {a}:Print(...)\n  local msg = \"\"\n  for i = 1, arg.n do\n"
          f"    msg = msg .. tostring(arg[i]) .. \" \"\n  end\n"
          f"  DEFAULT_CHAT_FRAME:AddMessage(\"|cff33ff99{a}|r: \" .. msg)\nend\n\n")
    w.add(f"function {a}.Count(list)\n  local n = 0\n  for i = 1, table.getn(list) do\n"
          f"    if list[i] ~= nil and list[i] ~= false then n = n + 1 end\n  end\n"
          f"  return n, table.getn(list)\nend\n\n")


def addon_events(w):
    a = w.addon
    events = w.rng.sample(EVENTS, w.rng.randrange(3, 10))
    w.add(f"function {a}_OnEvent()\n")
    for i, e in enumerate(events):
        w.add(f"  {'if' if i == 0 else 'elseif'} event == \"{e}\" then\n")
        for _ in range(w.rng.randrange(1, 5)):
            addon_statement(w, "    ")
    w.add("  end\nend\n\n")
    w.add(f"local frame = CreateFrame(\"Frame\", \"{a}Frame\", UIParent)\n")
    for e in events:
        w.add(f"frame:RegisterEvent(\"{e}\")\n")
    w.add(f"frame:SetScript(\"OnEvent\", {a}_OnEvent)\n\n")


def addon_statement(w, pad):
    a, r = w.addon, w.rng.randrange(9)
    if r == 0:
        w.add(f"{pad}local _, _, {w.word()}, {w.word()} = string.find(arg1, \"(%d+):(%w+)\")\n")
    elif r == 1:
        w.add(f"{pad}{a}:Print(L[{quote(w.phrase())}], UnitName(\"player\"), arg1)\n")
    elif r == 2:
        w.add(f"{pad}for bag = 0, 4 do\n{pad}  for slot = 1, GetContainerNumSlots(bag) do\n"
              f"{pad}    local link = GetContainerItemLink(bag, slot)\n"
              f"{pad}    if link and string.find(link, \"{w.word()}\") then\n"
              f"{pad}      table.insert({a}.{w.ident()}, {{ bag = bag, slot = slot, link = link }})\n"
              f"{pad}    end\n{pad}  end\n{pad}end\n")
    elif r == 3:
        w.add(f"{pad}{a}_Settings.{w.ident()} = ({a}_Settings.{w.ident()} or 0) + {w.number()}\n")
    elif r == 4:
        w.add(f"{pad}local {w.word()} = string.gsub(string.lower(arg1 or \"\"), \"%s+\", \" \")\n")
    elif r == 5:
        w.add(f"{pad}if UnitHealth(\"target\") / UnitHealthMax(\"target\") < 0.{w.rng.randrange(1, 9)}"
              f" and not {a}.{w.ident()} then\n{pad}  PlaySound(\"RaidWarning\")\n"
              f"{pad}  {a}.{w.ident()} = GetTime()\n{pad}end\n")
    elif r == 6:
        w.add(f"{pad}for k, v in pairs({a}.{w.ident()} or {{}}) do\n"
              f"{pad}  if type(v) == \"table\" and v.{w.ident()} then v.{w.ident()} = nil end\n"
              f"{pad}end\n")
    elif r == 7:
        w.add(f"{pad}local t = getglobal(\"{a}Button\" .. {w.rng.randrange(1, 12)})\n"
              f"{pad}if t then t:SetAlpha({w.rng.randrange(1, 10)} / 10) t:Show() end\n")
    else:
        w.add(f"{pad}{a}.last = math.floor(GetTime() * 1000 + 0.5) .. \":\" .. tostring(arg2)\n")


def addon_slash(w):
    a = w.addon
    w.add(f"SLASH_{a.upper()}1 = \"/{a.lower()}\"\nSlashCmdList[\"{a.upper()}\"] = function(msg)\n"
          f"  local _, _, cmd, rest = string.find(msg or \"\", \"^(%S*)%s*(.-)$\")\n"
          f"  cmd = string.lower(cmd or \"\")\n")
    for i in range(w.rng.randrange(2, 7)):
        w.add(f"  {'if' if i == 0 else 'elseif'} cmd == \"{w.word()}\" then\n"
              f"    {a}_Settings.{w.ident()} = not {a}_Settings.{w.ident()}\n"
              f"    {a}:Print(string.format(L[{quote(w.phrase())}], rest))\n")
    w.add(f"  else\n    {a}:Print(\"usage: /{a.lower()} <command>\")\n  end\nend\n\n")


def addon_closure(w):
    a, name = w.addon, w.ident()
    w.add(f"local function Make{name.capitalize()}(limit)\n  local count, stamp = 0, GetTime()\n"
          f"  return function(step)\n    count = count + (step or 1)\n"
          f"    if count > limit then count = 0 stamp = GetTime() end\n"
          f"    return count, GetTime() - stamp\n  end\nend\n"
          f"{a}.{name} = Make{name.capitalize()}({w.number()})\n\n")


def addon_comment(w):
    w.add("-- " + " ".join(w.word() for _ in range(w.rng.randrange(4, 12))) + "\n")
    if w.rng.randrange(3) == 0:
        w.add("--[[ " + "\n  ".join(w.phrase() for _ in range(w.rng.randrange(2, 6))) + "\n]]\n")


def addon(w, size):
    addon_header(w)
    parts = [addon_class, addon_print, addon_events, addon_slash, addon_closure, addon_comment]
    while w.size < size:
        w.rng.choice(parts)(w)


# --- locale, data, long functions, tiny ------------------------------------------------

def locale(w, size):
    a = w.addon
    code = w.rng.choice(["enUS", "deDE", "frFR", "esES"])
    w.add(f"if GetLocale() ~= \"{code}\" and \"{code}\" ~= \"enUS\" then return end\n")
    w.add(f"{a}_Locale = {a}_Locale or {{}}\nlocal L = {a}_Locale\n\n")
    n = 0
    while w.size < size:
        if w.rng.randrange(3) == 0:  # a constructor of phrases
            w.add(f"{a}_Locale_{n} = {{\n")
            for _ in range(w.rng.randrange(50, 400)):
                w.add(f"  [{quote(w.phrase() + ' ' + w.word())}] = "
                      f"{quote(w.word().upper() + ' ' + w.phrase())},\n")
            w.add("}\n")
        else:
            for _ in range(w.rng.randrange(20, 200)):
                key = f"{w.phrase()} {w.word()} {n}"
                w.add(f"L[{quote(key)}] = {quote(key.upper() if code == 'enUS' else w.phrase())}\n")
                n += 1
        n += 1


def data_record(w, i):
    r = w.rng.randrange(4)
    if r == 0:  # "a:b:c" strings keyed by id
        return (f"  [{i}] = \"{w.rng.randrange(1, 61)}:{w.rng.randrange(0, 6)}:"
                f"{w.rng.randrange(1, 99999)}:{w.word()}\",\n")
    if r == 1:  # a record
        return (f"  [{i}] = {{ name = {quote(w.word().capitalize() + ' ' + w.word())}, "
                f"level = {w.rng.randrange(1, 61)}, quality = {w.rng.randrange(0, 6)}, "
                f"price = {w.rng.randrange(1, 100000)}, zone = {quote(w.rng.choice(ZONES))} }},\n")
    if r == 2:  # coordinates
        pts = ", ".join(f"{w.rng.uniform(0, 100):.1f}" for _ in range(w.rng.randrange(2, 12)))
        return f"  [{i}] = {{ {pts} }},\n"
    drops = ", ".join(str(w.rng.randrange(1000, 30000)) for _ in range(w.rng.randrange(1, 6)))
    return (f"  [{i}] = {{ {w.rng.randrange(1, 61)}, {quote(w.rng.choice(ZONES))}, "
            f"{{ {drops} }}, {w.rng.choice(['true', 'false', 'nil'])} }},\n")


def data(w, size):
    a = w.addon
    w.add(f"-- generated by {a}'s scanner; do not edit\n{a}_Data = {{\n")
    i = w.rng.randrange(1, 3000)
    while w.size < size:
        if w.rng.randrange(200) == 0 and w.size < size - 20000:  # a plain list inside
            w.add(f"  {w.word()}List = {{\n")
            for _ in range(w.rng.randrange(100, 2000)):
                w.add(f"    {w.rng.randrange(1, 30000)},\n")
            w.add("  },\n")
        w.add(data_record(w, i))
        i += w.rng.randrange(1, 4)
    w.add("}\n")


def long_code(w, size):
    a = w.addon
    while w.size < size:
        w.add(f"function {a}_{w.ident().capitalize()}(state, unit)\n  local hp, max = UnitHealth(unit), "
              f"UnitHealthMax(unit)\n  local pct = hp / max * 100\n")
        end = w.size + w.rng.randrange(5000, 30000)
        first = True
        while w.size < min(end, size):
            w.add(f"  {'if' if first else 'elseif'} state == {w.rng.randrange(1, 500)} and pct "
                  f"{w.rng.choice(['<', '>', '<=', '>='])} {w.rng.randrange(1, 100)} then\n")
            for _ in range(w.rng.randrange(1, 4)):
                addon_statement(w, "    ")
            w.add(f"    state = {w.rng.randrange(1, 500)}\n")
            first = False
        w.add("  end\n  return state\nend\n\n")


def tiny(w, size):
    a = w.addon
    while w.size < size:
        w.add(f"BINDING_NAME_{a.upper()}_{w.word().upper()} = {quote(w.phrase())}\n"
              f"function {a}_Toggle{w.word().capitalize()}()\n"
              f"  {a}_Settings.shown = not {a}_Settings.shown\nend\n")


WRITERS = {"addon": addon, "locale": locale, "data": data, "long": long_code, "tiny": tiny}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--seed", type=int, default=7)
    parser.add_argument("--huge", type=int, default=0)
    parser.add_argument("n", type=int)
    parser.add_argument("folder")
    args = parser.parse_args()

    rng = random.Random(args.seed)
    os.makedirs(args.folder, exist_ok=True)
    weights = [k[1] for k in KINDS]
    for i in range(args.n):
        kind, _, low, high = rng.choices(KINDS, weights)[0]
        size = int(low * (high / low) ** rng.random())
        w = Writer(rng, rng.choice(ADDONS))
        WRITERS[kind](w, size)
        with open(os.path.join(args.folder, f"{i:04d}_{kind}.lua"), "wb") as out:
            out.write(w.text())
    if args.huge:
        w = Writer(rng, rng.choice(ADDONS))
        data(w, args.huge)
        with open(os.path.join(args.folder, "huge_data.lua"), "wb") as out:
            out.write(w.text())


if __name__ == "__main__":
    main()
