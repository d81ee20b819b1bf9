#!/usr/bin/python3
"""Writes a workspace of game add-on style Lua 5.0 scripts for measuring
warnings: add-ons of several files each, a global table per add-on with
methods and event handlers, saved settings, slash commands, loops over
tables, closures, string work with the Lua 5.0 library, and the game's own
globals (CreateFrame, UnitName, this, arg1, ...), which no script assigns.
Variables are left unused here and there, as in real code.

usage: lint_corpus.py [--seed S] ADDONS WORKSPACE
The same seed and count give the same tree.
"""
import argparse
import os
import random

GAME_FUNCTIONS = ["CreateFrame", "GetTime", "UnitName", "UnitHealth", "UnitHealthMax",
                  "UnitMana", "UnitLevel", "UnitClass", "GetItemInfo", "GetNumPartyMembers",
                  "PlaySound", "GetContainerNumSlots", "GetContainerItemLink", "IsShiftKeyDown",
                  "GetSpellName", "GetZoneText", "SendChatMessage", "getglobal", "tinsert",
                  "tremove", "strfind", "strsub", "strlower", "format", "floor", "GetCVar",
                  "InCombatLockdown", "UnitExists", "UnitIsDead", "GetMoney"]
GAME_VALUES = ["DEFAULT_CHAT_FRAME", "UIParent", "this", "event", "arg1", "arg2", "GameTooltip",
               "SlashCmdList", "RAID_CLASS_COLORS", "MAX_PARTY_MEMBERS"]
WORDS = ["health", "mana", "target", "party", "bag", "slot", "item", "spell", "zone", "timer",
         "count", "total", "name", "level", "frame", "button", "color", "text", "value", "index",
         "limit", "offset", "width", "height", "scale", "alpha", "delay", "elapsed", "money",
         "player", "unit", "link", "entry", "line", "msg", "key", "info", "data", "list"]
ADDON_NAMES = ["Bagger", "HealWatch", "QuestLog", "MapPins", "LootTrack", "BuffBar", "Cooldowns",
               "ChatLink", "PartyFrames", "AutoRepair", "DamageMeter", "TradeHelper", "Gatherer",
               "RaidAlert", "ThreatMeter", "XPBar", "FlightTimes", "AuctionScan", "CastBar",
               "NamePlates"]


class Script:
    def __init__(self, rng, addon, shared):
        self.rng = rng
        self.addon = addon
        self.shared = shared  # globals other files of the add-on assign
        self.lines = []

    def word(self):
        return self.rng.choice(WORDS)

    def name(self, taken):
        for _ in range(20):
            w = self.word()
            if self.rng.random() < 0.4:
                w += self.rng.choice(WORDS).capitalize()
            if w not in taken:
                return w
        return "v%d" % len(taken)

    def expr(self, scope):
        r = self.rng.random()
        if scope and r < 0.35:
            return self.rng.choice(scope)
        if r < 0.45:
            return str(self.rng.randint(0, 100))
        if r < 0.55:
            return '"%s"' % self.word()
        if r < 0.65:
            return "%s(%s)" % (self.rng.choice(GAME_FUNCTIONS), '"player"')
        if r < 0.72:
            return self.rng.choice(GAME_VALUES)
        if r < 0.80 and scope:
            return "string.format(\"%%s: %%d\", %s, %s)" % (self.rng.choice(scope),
                                                            self.rng.choice(scope))
        if r < 0.86 and scope:
            return "table.getn(%s)" % self.rng.choice(scope)
        if r < 0.92 and scope:
            return "math.floor(%s / 2)" % self.rng.choice(scope)
        if self.shared and r < 0.97:
            return self.rng.choice(self.shared)
        return "%s.%s" % (self.addon, self.word())

    def statements(self, scope, depth, indent, count):
        scope = list(scope)
        for _ in range(count):
            r = self.rng.random()
            pad = "  " * indent
            if r < 0.25:
                n = self.name(scope)
                self.lines.append("%slocal %s = %s" % (pad, n, self.expr(scope)))
                scope.append(n)
            elif r < 0.32:
                a, b = self.name(scope), self.name(scope + ["x"])
                self.lines.append("%slocal %s, %s = %s(%s)" % (
                    pad, a, b, self.rng.choice(["strfind", "string.find"]),
                    self.expr(scope) + ', "%d+"'))
                scope += [a, b]
            elif r < 0.42 and scope:
                self.lines.append("%s%s = %s" % (pad, self.rng.choice(scope), self.expr(scope)))
            elif r < 0.55:
                self.lines.append("%s%s(%s)" % (pad, self.rng.choice(
                    ["DEFAULT_CHAT_FRAME:AddMessage", "print", "PlaySound", "tinsert",
                     self.addon + ":Print"]), self.expr(scope)))
            elif r < 0.65 and depth < 3:
                i = self.rng.choice(["i", "n", "k", "slot"])
                self.lines.append("%sfor %s = 1, %s do" % (pad, i, self.expr(scope)))
                self.statements(scope + ([i] if self.rng.random() < 0.8 else []), depth + 1,
                                indent + 1, self.rng.randint(1, 3))
                self.lines.append(pad + "end")
            elif r < 0.75 and depth < 3:
                k, v = self.rng.choice([("k", "v"), ("_", "v"), ("key", "value"), ("i", "entry")])
                self.lines.append("%sfor %s, %s in pairs(%s) do" % (pad, k, v, self.expr(scope)))
                used = [v] if self.rng.random() < 0.85 else []
                if self.rng.random() < 0.5 and k != "_":
                    used.append(k)
                self.statements(used + scope, depth + 1, indent + 1, self.rng.randint(1, 3))
                self.lines.append(pad + "end")
            elif r < 0.85 and depth < 3:
                self.lines.append("%sif %s then" % (pad, self.expr(scope)))
                self.statements(scope, depth + 1, indent + 1, self.rng.randint(1, 3))
                if self.rng.random() < 0.4:
                    self.lines.append(pad + "else")
                    self.statements(scope, depth + 1, indent + 1, self.rng.randint(1, 2))
                self.lines.append(pad + "end")
            elif r < 0.92 and depth < 2:
                f = self.name(scope)
                args = [self.name(scope) for _ in range(self.rng.randint(0, 3))]
                self.lines.append("%slocal function %s(%s)" % (pad, f, ", ".join(args)))
                inner = [a for a in args if self.rng.random() < 0.8]
                self.statements(scope + inner, depth + 1, indent + 1, self.rng.randint(1, 3))
                self.lines.append("%s  return %s" % (pad, self.expr(scope + inner)))
                self.lines.append(pad + "end")
                scope.append(f)
            else:
                self.lines.append("%s%s.%s = %s" % (pad, self.addon, self.word(),
                                                   self.expr(scope)))

    def function(self):
        kind = self.rng.random()
        args = []
        for _ in range(self.rng.randint(0, 3)):
            args.append(self.name(args))
        if kind < 0.4:
            header = "function %s:%s(%s)" % (self.addon, self.name([]).capitalize(),
                                              ", ".join(args))
            scope = ["self"]
        elif kind < 0.7:
            header = "function %s.%s(%s)" % (self.addon, self.name([]).capitalize(),
                                              ", ".join(args))
            scope = []
        elif kind < 0.8:
            header = "function %s_On%s(%s)" % (self.addon, self.name([]).capitalize(),
                                                ", ".join(args + ["..."]))
            scope = ["arg"] if self.rng.random() < 0.7 else []
        else:
            header = "local function %s(%s)" % (self.name([]), ", ".join(args))
            scope = []
        self.lines.append(header)
        used = [a for a in args if self.rng.random() < 0.8]
        self.statements(scope + used, 0, 1, self.rng.randint(2, 8))
        if self.rng.random() < 0.5:
            self.lines.append("  return " + self.expr(scope + used))
        self.lines.append("end")
        self.lines.append("")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("addons", type=int)
    parser.add_argument("workspace")
    args = parser.parse_args()
    rng = random.Random(args.seed)
    for a in range(args.addons):
        addon = ADDON_NAMES[a % len(ADDON_NAMES)] + ("" if a < len(ADDON_NAMES) else str(a))
        folder = os.path.join(args.workspace, "source", addon)
        os.makedirs(folder, exist_ok=True)
        shared = [addon + "_Settings", addon + "_Version"]
        core = Script(rng, addon, [])
        core.lines += ["-- %s: core" % addon, "%s = {}" % addon,
                       "%s_Settings = { enabled = true, scale = 1 }" % addon,
                       '%s_Version = "1.%d"' % (addon, rng.randint(0, 9)), "",
                       "function %s:Print(msg)" % addon,
                       '  DEFAULT_CHAT_FRAME:AddMessage("|cff33ff99%s|r: " .. msg)' % addon,
                       "end", ""]
        for _ in range(rng.randint(3, 8)):
            core.function()
        files = {"core.lua": core}
        for f in range(rng.randint(1, 4)):
            s = Script(rng, addon, shared)
            s.lines.append("-- %s: part %d" % (addon, f + 1))
            for _ in range(rng.randint(2, 7)):
                s.function()
            files["part%d.lua" % (f + 1)] = s
        for name, script in files.items():
            with open(os.path.join(folder, name), "w") as out:
                out.write("\n".join(script.lines) + "\n")


if __name__ == "__main__":
    main()
