// Warnings weighed against the workspace: what each script's compile
// found, which globals the others assign, silencing comments, checks off.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "lint.h"
#include "luac50/diagnostics.h"

namespace varnel {
namespace {

using Scripts = std::map<std::string, std::string>;

void Compile(WorkspaceLint& lint, const std::string& file, const std::string& text) {
  luac50::ScriptFacts facts;
  luac50::CompileResult result =
      luac50::CompileChunk(text, "@" + file, luac50::Layout::kClassic32, false, &facts);
  ASSERT_TRUE(result.ok) << result.text;
  // as a pack holds them: as bytes, read again when weighed
  lint.Update(file, StoredFacts::AsBytes(facts), text);
}

void CompileAll(WorkspaceLint& lint, const Scripts& scripts) {
  for (const auto& [file, text] : scripts) Compile(lint, file, text);
}

// "file:line:column [check] message", one per warning.
std::vector<std::string> Describe(const std::vector<Problem>& warnings) {
  std::vector<std::string> out;
  for (const Problem& w : warnings) {
    // The severity is not part of the text built below, so it is checked here, once for each
    // warning of the tests that call Describe.
    EXPECT_EQ(w.severity, Severity::kWarning);
    // The order of the warnings is kept, so the expected lists fix the order as well as the words.
    out.push_back(w.file + ":" + std::to_string(w.line) + ":" + std::to_string(w.column) + " [" +
                  w.check + "] " + w.message);
  }
  return out;
}

std::vector<std::string> Warnings(const Scripts& scripts,
                                  const std::vector<std::string>& off = {}) {
  WorkspaceLint lint;
  CompileAll(lint, scripts);
  std::vector<std::string> files;
  return Describe(lint.TakeWarnings(true, off, &files));
}

TEST(LintTest, WarningsWeighedAgainstTheWorkspace) {
  const struct {
    const char* what;
    Scripts scripts;
    // The full list expected, in order; an empty one means the workspace must give no warning at
    // all. Columns count from 1: in "for w in string.gmatch" nine characters stand before the
    // call, hence 1:10.
    std::vector<std::string> warnings;
  } cases[] = {
      {"a later library call, with its Lua 5.0 form",
       {{"a.lua", "for w in string.gmatch(s, \"%a+\") do print(w) end"}},
       {"a.lua:1:10 [lua51-library] 'string.gmatch' is not in Lua 5.0; use string.gfind"}},
      {"a later global without a direct form",
       {{"a.lua", "print(string.reverse(\"ab\"))"}},
       {"a.lua:1:7 [lua51-library] 'string.reverse' is not in Lua 5.0, and it has no direct "
        "Lua 5.0 form"}},
      {"a later name the workspace itself assigns",
       {{"a.lua", "x = table.unpack(t) y = select(2, 1, 2)"},
        {"compat.lua", "table.unpack = unpack\nfunction select(n, ...) return arg[n] end"}},
       {}},
      {"a misspelt library name",
       {{"a.lua", "pirnt(1)\nlocal s = strng.format(\"%d\", 1)\nreturn s"}},
       {"a.lua:1:1 [global-typo] global 'pirnt' is assigned in no script; did you mean 'print'?",
        "a.lua:2:11 [global-typo] global 'strng' is assigned in no script; did you mean "
        "'string'?"}},
      {"a misspelt library field",
       {{"a.lua", "return string.fromat(\"%d\", 1)"}},
       {"a.lua:1:8 [global-typo] 'string.fromat' is not in Lua 5.0's string library; did you "
        "mean 'string.format'?"}},
      {"a global another script assigns, misspelt",
       {{"a.lua", "if PlayerHealt > 0 then print(1) end"}, {"b.lua", "PlayerHealth = 100"}},
       {"a.lua:1:4 [global-typo] global 'PlayerHealt' is assigned in no script; did you mean "
        "'PlayerHealth'?"}},
      {"a local in scope, misspelt",
       {{"a.lua", "local function f(player)\n  return playr.name\nend\nreturn f"}},
       {"a.lua:1:18 [unused-argument] unused argument 'player'",
        "a.lua:2:10 [global-typo] global 'playr' is assigned in no script; did you mean the "
        "local 'player'?"}},
      {"the game's own globals are neither assigned nor library names",
       {{"a.lua", "local f = CreateFrame(\"Frame\")\nf:SetScript(\"OnUpdate\", OnUpdate)\n"
                  "print(GetTime(), UnitName(\"player\"), DEFAULT_CHAT_FRAME)"}},
       {}},
      {"names the workspace assigns are not misspellings",
       {{"a.lua", "Count = 1\nCounts = 2\nprint(Count, Counts)"}},
       {}},
      {"unused locals, arguments and loop variables",
       {{"a.lua", "local a = 1\nfunction M.f(x, _y) for i = 1, 2 do end end"}},
       {"a.lua:1:7 [unused-local] unused variable 'a'",
        "a.lua:2:14 [unused-argument] unused argument 'x'",
        "a.lua:2:25 [unused-loop-variable] unused loop variable 'i'"}},
      {"comments silence a line, or some checks of it",
       {{"a.lua", "local a = 1 -- varnel: ignore\nlocal b = pirnt -- varnel: ignore "
                  "global-typo\nlocal c = pirnt -- varnel: ignore unused-local, left for later"}},
       {"a.lua:2:7 [unused-local] unused variable 'b'",
        "a.lua:3:11 [global-typo] global 'pirnt' is assigned in no script; did you mean "
        "'print'?"}},
      {"the words of a string are no comment",
       {{"a.lua", "local a = \"varnel: ignore\""}},
       {"a.lua:1:7 [unused-local] unused variable 'a'"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Warnings(c.scripts), c.warnings);
  }
}

TEST(LintTest, ChecksTurnedOffGiveNothing) {
  const Scripts scripts = {{"a.lua", "local a = pirnt(string.gmatch)"}};
  EXPECT_EQ(Warnings(scripts).size(), 3u);
  EXPECT_EQ(Warnings(scripts, {"unused-local", "global-typo"}),
            (std::vector<std::string>{"a.lua:1:17 [lua51-library] 'string.gmatch' is not in Lua "
                                      "5.0; use string.gfind"}));
  EXPECT_TRUE(Warnings(scripts, {kChecks[0], kChecks[1], kChecks[2]}).empty());
  // no read can warn: only the unused local is left
  EXPECT_EQ(Warnings(scripts, {"global-typo", "lua51-library"}),
            (std::vector<std::string>{"a.lua:1:7 [unused-local] unused variable 'a'"}));
}

// Two assigned names equally close to a misspelling: the one more scripts
// assign is suggested, then the first by name, whatever order the scripts
// were compiled in (on a pack's threads, any).
TEST(LintTest, ASuggestionDoesNotDependOnTheOrderOfTheScripts) {
  const struct {
    const char* what;
    Scripts scripts;
    std::string suggested;
  } cases[] = {
      {"as many scripts assign each: the first by name",
       {{"a.lua", "return Colr"}, {"b.lua", "Color = 1"}, {"c.lua", "Coler = 2"}},
       "Coler"},
      {"the one more scripts assign",
       {{"a.lua", "return Colr"}, {"b.lua", "Color = 1"}, {"c.lua", "Coler = 2"},
        {"d.lua", "Color = 3"}},
       "Color"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<std::string> expected = {
        "a.lua:1:8 [global-typo] global 'Colr' is assigned in no script; did you mean '" +
        c.suggested + "'?"};
    std::vector<std::string> order;
    for (const auto& [file, text] : c.scripts) order.push_back(file);
    do {
      SCOPED_TRACE(::testing::PrintToString(order));
      WorkspaceLint lint;
      for (const std::string& file : order) Compile(lint, file, c.scripts.at(file));
      std::vector<std::string> files;
      EXPECT_EQ(Describe(lint.TakeWarnings(true, {}, &files)), expected);
    } while (std::next_permutation(order.begin(), order.end()));
    // The same once many misspellings were looked for before (the lint then
    // finds close names by an index rather than by looking at all of them).
    WorkspaceLint lint;
    std::string many;
    for (int i = 0; i < 40; ++i) many += "print(Unknown" + std::to_string(i) + "x)\n";
    Compile(lint, "0.lua", many);
    CompileAll(lint, c.scripts);
    std::vector<std::string> files;
    std::vector<std::string> of_a;
    for (const std::string& warning : Describe(lint.TakeWarnings(true, {}, &files)))
      if (warning.rfind("a.lua:", 0) == 0) of_a.push_back(warning);
    EXPECT_EQ(of_a, expected);
  }
}

// Once misspellings are looked up by an index, it follows the names the
// workspace assigns, as they stop being assigned and are again.
TEST(LintTest, TheIndexOfAssignedNamesFollowsTheScripts) {
  WorkspaceLint lint;
  std::string many;
  for (int i = 0; i < 40; ++i) many += "print(Unknown" + std::to_string(i) + "x)\n";
  CompileAll(lint, {{"0.lua", many}, {"a.lua", "print(PlayerHealt)"}});
  const std::vector<std::string> suggested = {
      "a.lua:1:7 [global-typo] global 'PlayerHealt' is assigned in no script; did you mean "
      "'PlayerHealth'?"};
  auto warnings_of_a = [&] {
    std::vector<std::string> files, of_a;
    for (const std::string& warning : Describe(lint.TakeWarnings(true, {}, &files)))
      if (warning.rfind("a.lua:", 0) == 0) of_a.push_back(warning);
    return of_a;
  };
  // each turn adds the name to the index or takes it out again
  for (int turn = 0; turn < 300; ++turn) {
    SCOPED_TRACE(turn);
    const bool assigned = turn % 2 == 0;
    Compile(lint, "b.lua",
            assigned ? "PlayerHealth = 100" : "Other" + std::to_string(turn) + " = 1");
    EXPECT_EQ(warnings_of_a(), assigned ? suggested : std::vector<std::string>{});
  }
}

// Many scripts are weighed on several threads: each gets its own warnings,
// in the order of the files, as one thread would give them.
// Compiled on 4 threads at once, as a pack does, then weighed on several:
// each thread's updates and forgets count in the order it made them.
TEST(LintTest, ManyScriptsWeighedAtOnceGiveEachItsOwn) {
  WorkspaceLint lint;
  std::vector<std::string> expected;
  std::vector<std::pair<std::string, std::string>> scripts;
  for (int i = 0; i < 1500; ++i) {
    char file[16], value[16], typo[16];
    std::snprintf(file, sizeof file, "s%04d.lua", i);
    std::snprintf(value, sizeof value, "Value%04d", i);
    std::snprintf(typo, sizeof typo, "Valeu%04d", i);
    scripts.emplace_back(file, std::string(value) + " = 1\nlocal unused = " + typo +
                                   "\nprint(string.gmatch)");
    expected.push_back(std::string(file) + ":2:7 [unused-local] unused variable 'unused'");
    expected.push_back(std::string(file) + ":2:16 [global-typo] global '" + typo +
                       "' is assigned in no script; did you mean '" + value + "'?");
    expected.push_back(std::string(file) +
                       ":3:7 [lua51-library] 'string.gmatch' is not in Lua 5.0; use string.gfind");
  }
  std::vector<std::thread> threads;
  std::atomic<int> compiling{4};
  for (size_t t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      const std::string gone = "gone" + std::to_string(t) + ".lua";
      Compile(lint, gone, "local unused = 1");
      for (size_t i = t; i < scripts.size(); i += 4) {
        Compile(lint, scripts[i].first, scripts[i].second);
        if (i == t + 400) lint.Forget(gone);
      }
      --compiling;
    });
  // and taken in while they come, as a pack's intake does
  threads.emplace_back([&] {
    while (compiling > 0) lint.TakeInPending();
  });
  for (std::thread& thread : threads) thread.join();
  std::vector<std::string> files;
  EXPECT_EQ(Describe(lint.TakeWarnings(true, {}, &files)), expected);
  EXPECT_EQ(files.size(), 1504u);  // the gone ones too
}

// Scripts weighed one after the other on one thread: a name's verdict is
// its own, whatever the script before read in the same place of its facts.
TEST(LintTest, EachNameKeepsItsOwnVerdictFromScriptToScript) {
  const std::string typo =
      "[global-typo] global 'Helath' is assigned in no script; did you mean 'Health'?";
  const std::string assigns = "Health = 1";
  EXPECT_EQ(Warnings({{"a.lua", "print(Helath)"}, {"b.lua", "print(Health)"}, {"c.lua", assigns}}),
            (std::vector<std::string>{"a.lua:1:7 " + typo}));
  EXPECT_EQ(Warnings({{"a.lua", "print(Health)"}, {"b.lua", "print(Helath)"}, {"c.lua", assigns}}),
            (std::vector<std::string>{"b.lua:1:7 " + typo}));
}

// A watch updates one script: its warnings, and those of the scripts whose
// warnings its change can alter, come again; the others are left alone.
TEST(LintTest, AnUpdateBringsTheWarningsItCanChange) {
  WorkspaceLint lint;
  CompileAll(lint, {{"a.lua", "print(PlayerHealt)"},
                    {"b.lua", "PlayerHealth = 100"},
                    {"c.lua", "local unused = 1"}});
  std::vector<std::string> files;
  EXPECT_EQ(lint.TakeWarnings(true, {}, &files).size(), 2u);
  EXPECT_EQ(files, (std::vector<std::string>{"a.lua", "b.lua", "c.lua"}));

  // b now assigns the name a reads: a's warning goes.
  Compile(lint, "b.lua", "PlayerHealt = 100");
  EXPECT_TRUE(lint.TakeWarnings(false, {}, &files).empty());
  EXPECT_EQ(files, (std::vector<std::string>{"a.lua", "b.lua"}));

  // Nothing changed since: nothing to look at.
  EXPECT_TRUE(lint.TakeWarnings(false, {}, &files).empty());
  EXPECT_TRUE(files.empty());

  // b saved again, assigning the same names: only b is looked at.
  Compile(lint, "b.lua", "PlayerHealt = 100 -- again");
  EXPECT_TRUE(lint.TakeWarnings(false, {}, &files).empty());
  EXPECT_EQ(files, (std::vector<std::string>{"b.lua"}));

  // b gone: a's read is assigned nowhere again, and close to nothing.
  lint.Forget("b.lua");
  EXPECT_TRUE(lint.TakeWarnings(false, {}, &files).empty());
  EXPECT_EQ(files, (std::vector<std::string>{"a.lua", "b.lua"}));

  Compile(lint, "b.lua", "PlayerHealth = 100");
  EXPECT_EQ(Describe(lint.TakeWarnings(false, {}, &files)),
            (std::vector<std::string>{"a.lua:1:7 [global-typo] global 'PlayerHealt' is assigned "
                                      "in no script; did you mean 'PlayerHealth'?"}));
}

// A script saved with the facts it had (a comment changed) keeps the
// warnings they gave, and gives them to the record, unless its silencing
// comments changed, a name it reads flipped, or it was saved otherwise in
// between.
TEST(LintTest, AScriptSavedAsItParsedKeepsItsWarningsUnlessTheyCanChange) {
  WorkspaceLint lint;
  CompileAll(lint, {{"a.lua", "print(PlayerHealt)\nlocal unused = 1 -- a note"},
                    {"b.lua", "PlayerHealth = 100"}});
  std::vector<std::string> files;
  const std::vector<std::string> both = {
      "a.lua:1:7 [global-typo] global 'PlayerHealt' is assigned in no script; did you mean "
      "'PlayerHealth'?",
      "a.lua:2:7 [unused-local] unused variable 'unused'"};
  EXPECT_EQ(Describe(lint.TakeWarnings(true, {}, &files)), both);

  Compile(lint, "a.lua", "print(PlayerHealt)\nlocal unused = 1 -- another note");
  std::vector<WorkspaceLint::Weighed> weighed;
  EXPECT_EQ(Describe(lint.TakeWarnings(false, false, {}, &files, nullptr, &weighed)), both);
  EXPECT_EQ(files, (std::vector<std::string>{"a.lua"}));
  ASSERT_EQ(weighed.size(), 1u);
  EXPECT_EQ(weighed[0].file, "a.lua");
  ASSERT_TRUE(weighed[0].warnings);
  EXPECT_EQ(weighed[0].warnings->entries.size(), 2u);

  Compile(lint, "a.lua", "print(PlayerHealt)\nlocal unused = 1 -- varnel: ignore");
  EXPECT_EQ(Describe(lint.TakeWarnings(false, {}, &files)),
            (std::vector<std::string>{both[0]}));

  // saved twice between takes, the second time as it parsed the first
  Compile(lint, "a.lua", "local unused = 1\nprint(PlayerHealt)");
  Compile(lint, "a.lua", "local unused = 1\nprint(PlayerHealt) -- saved again");
  EXPECT_EQ(Describe(lint.TakeWarnings(false, {}, &files)),
            (std::vector<std::string>{"a.lua:1:7 [unused-local] unused variable 'unused'",
                                      "a.lua:2:7 [global-typo] global 'PlayerHealt' is assigned "
                                      "in no script; did you mean 'PlayerHealth'?"}));
  Compile(lint, "a.lua", "print(PlayerHealt)\nlocal unused = 1 -- a note");
  EXPECT_EQ(Describe(lint.TakeWarnings(false, {}, &files)), both);

  // b now assigns what a reads
  Compile(lint, "a.lua", "print(PlayerHealt)\nlocal unused = 1 -- again");
  Compile(lint, "b.lua", "PlayerHealt = 100");
  EXPECT_EQ(Describe(lint.TakeWarnings(false, {}, &files)),
            (std::vector<std::string>{both[1]}));
  EXPECT_EQ(files, (std::vector<std::string>{"a.lua", "b.lua"}));
}

// A lint seeded with what another worked out gives the same warnings, and
// goes on from there as that one would: a watch's first pack seeded from
// the record, then a save.
TEST(LintTest, ASeededLintGoesOnAsTheOneItWasSeededFrom) {
  WorkspaceLint first;
  CompileAll(first, {{"a.lua", "print(PlayerHealt)\nlocal unused = 1"},
                     {"b.lua", "PlayerHealth = 100"},
                     {"c.lua", "print(string.gmatch)"}});
  std::vector<std::string> files;
  std::vector<WorkspaceLint::Weighed> weighed;
  const auto expected = Describe(first.TakeWarnings(true, true, {}, &files, nullptr, &weighed));
  ASSERT_EQ(expected.size(), 3u);
  std::vector<WorkspaceLint::Seed> seeds;
  for (const WorkspaceLint::Weighed& w : weighed) seeds.push_back({w.file, w.facts, w.warnings});

  enum class Pack { kEveryKept, kOneGone, kOneSavedAgain };
  for (Pack pack : {Pack::kEveryKept, Pack::kOneGone, Pack::kOneSavedAgain}) {
    SCOPED_TRACE(static_cast<int>(pack));
    WorkspaceLint seeded;
    EXPECT_TRUE(seeded.Empty());
    seeded.SeedFrom(seeds);
    EXPECT_FALSE(seeded.Empty());
    const std::string a = "a.lua", b = "b.lua", c = "c.lua";
    std::vector<const std::string*> kept = {&c, &a, &b};
    auto want = expected;
    if (pack == Pack::kOneGone) {
      kept = {&b, &a};
      want.pop_back();
    } else if (pack == Pack::kOneSavedAgain) {
      // compiled again, its update taken in before the pack's end
      kept = {&c, &b};
      Compile(seeded, "a.lua", "print(PlayerHealt)\nlocal unused, other = 1");
      seeded.TakeInPending();
      want.insert(want.begin() + 2, "a.lua:2:15 [unused-local] unused variable 'other'");
    }
    seeded.EndSeeding(kept);
    auto warnings = Describe(seeded.TakeWarnings(false, true, {}, &files));
    EXPECT_EQ(warnings, want);
    EXPECT_EQ(files, pack != Pack::kOneGone
                         ? (std::vector<std::string>{"a.lua", "b.lua", "c.lua"})
                         : (std::vector<std::string>{"a.lua", "b.lua"}));
    if (pack == Pack::kOneSavedAgain) continue;
    // A save: b now assigns the name a reads.
    Compile(seeded, "b.lua", "PlayerHealt = 100");
    EXPECT_EQ(Describe(seeded.TakeWarnings(false, {}, &files)),
              (std::vector<std::string>{"a.lua:2:7 [unused-local] unused variable 'unused'"}));
    EXPECT_EQ(files, (std::vector<std::string>{"a.lua", "b.lua"}));
  }
}

// An interrupt gives no warnings and loses none: the next call gives them.
TEST(LintTest, AnInterruptGivesNothingAndKeepsItForTheNextCall) {
  WorkspaceLint lint;
  CompileAll(lint,
             {{"a.lua", "print(PlayerHealt)"}, {"b.lua", "PlayerHealth = 100\nlocal unused = 1"}});
  std::vector<std::string> files;
  const std::atomic<int> interrupt{2};
  EXPECT_TRUE(lint.TakeWarnings(false, {}, &files, &interrupt).empty());
  EXPECT_TRUE(files.empty());
  EXPECT_EQ(lint.TakeWarnings(false, {}, &files).size(), 2u);
  EXPECT_EQ(files, (std::vector<std::string>{"a.lua", "b.lua"}));
}

TEST(LintTest, QuietLines) {
  const struct {
    const char* text;
    std::map<int, std::vector<std::string>> quiet;
  } cases[] = {
      {"x = 1", {}},
      {"x = 1 -- varnel: ignore", {{1, {}}}},
      {"a()\nb() --varnel: ignore unused-local global-typo\r\nc()",
       {{2, {"unused-local", "global-typo"}}}},
      {"s = 'varnel: ignore'", {}},
      {"-- varnel: ignore because\n\nx() -- varnel: ignore lua51-library,global-typo",
       {{1, {}}, {3, {"lua51-library", "global-typo"}}}},
      // found by its ':' among others, never before the text or past it
      {"a:b() c:d() --varnel: ignore\nvarnel: ignore", {{1, {}}}},
      {":-- varnel: ignore", {{1, {}}}},
      {"x() -- varnel:ignore\ny() -- varnel: ignor", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(QuietLines(c.text), c.quiet);
  }
}

}  // namespace
}  // namespace varnel
