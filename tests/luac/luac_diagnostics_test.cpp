// What a compile tells beyond its chunk: the column and hint of an error,
// unused locals, globals read and assigned; the chunk stays the same.
#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <vector>

#include "luac50/diagnostics.h"
#include "luac50/luac.h"

namespace {

using luac50::CompileResult;
using luac50::Layout;
using luac50::ScriptFacts;

// The `@` marks the chunk name as a file name and is dropped from messages, so errors read
// `t.lua:2:`. With `facts` left null only the result comes back, and GatheringChangesNoChunk uses
// such a call as its baseline.
CompileResult CompileText(const std::string& text, ScriptFacts* facts = nullptr) {
  return luac50::CompileChunk(text, "@t.lua", Layout::kClassic32, false, facts);
}

// `line` and `column` count from 1 and must match exactly, while `note` is only searched for
// inside the result's note. An empty `note` is the stricter case: the result's note must then be
// empty as well.
struct ErrorCase {
  const char* text;
  int line;
  int column;
  const char* note;  // a piece of the note; "" when there is none
};

TEST(LuacDiagnostics, ErrorsHaveColumnsAndHints) {
  // The column is that of the token the parser stops at. In `x = 7 // 2` the first slash is a
  // valid division, so the error falls on the second, at column 8. An error at the end of the text
  // lies one past its last character: `if x then` has nine, giving 10. An unfinished string is
  // reported where it opens.
  const ErrorCase cases[] = {
      {"local t = {}\nprint(#t)\n", 2, 7, "table.getn(t)"},
      {"x = a % b", 1, 7, "math.mod(a, b)"},
      {"function f(...)\n  return ...\nend", 2, 10, "'arg'"},
      {"s = [==[ x ]==]", 1, 5, "'[[ ... ]]'"},
      {"s = [=[ x ]=]", 1, 5, "'[[ ... ]]'"},
      {"for i = 1, 3 do\n  goto continue\nend", 2, 8, "goto"},
      {"::top::\nx = 1", 1, 1, "goto"},
      {"x = 7 // 2", 1, 8, "'//'"},
      {"x = a & b", 1, 7, "bitwise"},
      {"x = a | b", 1, 7, "bitwise"},
      {"x = a ~ b", 1, 7, "bitwise"},
      {"x = ~a", 1, 5, "bitwise"},
      {"x = a << 2", 1, 8, "shift"},
      {"x = a >> 2", 1, 8, "shift"},
      {"\xEF\xBB\xBFprint(1)", 1, 1, "byte-order mark"},
      // the compiler's own errors keep their words; no hint where none fits
      {"x = = 1", 1, 5, ""},
      {"local x = 1\n\tlocal = 2", 2, 8, ""},
      {"x = 1 <= 2 <", 1, 13, ""},
      {"s = \"caf\xC3\xA9\" + + 1", 1, 14, ""},
      {"#!/usr/bin/lua\nx = = 2", 2, 5, ""},
      {"x = \"open", 1, 5, ""},
      {"if x then", 1, 10, ""},
      {"-- \xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\n\t\tlocal = \"\xC3\xA9\"", 2, 9, ""},
  };
  for (const ErrorCase& c : cases) {
    SCOPED_TRACE(c.text);
    CompileResult result = CompileText(c.text);
    // ASSERT leaves the whole test, so a text that unexpectedly compiles also skips the cases
    // after it; the EXPECTs that follow let the loop go on.
    ASSERT_FALSE(result.ok);
    EXPECT_EQ(result.line, c.line);
    EXPECT_EQ(result.column, c.column);
    if (*c.note)
      EXPECT_NE(result.note.find(c.note), std::string::npos) << result.note;
    else
      EXPECT_EQ(result.note, "");
  }
}

// `text` is the full line, made of the `luac:` prefix, the file, the line number and the message,
// while `message` is the last part alone. Neither carries the column or the hint, which have
// fields of their own.
TEST(LuacDiagnostics, TheErrorTextIsTheCompilersOwn) {
  CompileResult result = CompileText("local t = {}\nprint(#t)\n");
  EXPECT_EQ(result.text, "luac: t.lua:2: unexpected symbol near `#'");
  EXPECT_EQ(result.message, "unexpected symbol near `#'");
}

// Writes one newline-ended line per entry, such as `1:16 local f (function)`, in the order the
// facts hold them, so the expected strings pin that order too. Names are stored as numbers and
// need the same `facts` object to be turned back into text.
std::string Describe(const ScriptFacts& facts) {
  std::string out;
  for (const luac50::Unused& u : facts.unused) {
    // A kind that is neither local nor argument prints as `loop`, so a new UnusedKind would be
    // shown as a loop variable until it gets a branch here.
    const char* kind = u.kind == luac50::UnusedKind::kLocal      ? "local"
                       : u.kind == luac50::UnusedKind::kArgument ? "argument"
                                                                  : "loop";
    out += std::to_string(u.at.line) + ":" + std::to_string(u.at.column) + " " + kind + " " +
           facts.Name(u.name) + (u.is_function ? " (function)" : "") + "\n";
  }
  return out;
}

// `unused` is the complete output of Describe, not a piece of it: an empty string demands that
// nothing at all is reported.
struct UnusedCase {
  const char* text;
  const char* unused;
};

TEST(LuacDiagnostics, UnusedVariables) {
  // A function called only from its own body still counts as unused, and one call from outside
  // clears it. Reading `arg` counts as using `...`, and names that begin with an underscore are
  // left out. When an inner `a` shadows an outer one, the use belongs to the inner, so the outer
  // is reported at 1:7.
  const UnusedCase cases[] = {
      {"local a = 1", "1:7 local a\n"},
      {"local a = 1\nprint(a)", ""},
      {"local a; a = 2", ""},  // assigned: not unused (a check of its own)
      {"local a = 1; a = a + 1", ""},
      {"local t = {}; t.x = 1", ""},
      {"local d, e = 1, 2\nprint(d)", "1:10 local e\n"},
      {"local _ = 1; local _x = 2", ""},
      {"local function f() return f() end", "1:16 local f (function)\n"},
      {"local function g() end\ng()", ""},
      {"local function f(n) if n > 0 then return f(n - 1) end end\nf(3)", ""},
      {"function M.m(p, q, _r) return q end", "1:14 argument p\n"},
      {"function M:m() end", ""},  // implicit self
      {"function M.m(self) end", "1:14 argument self\n"},
      {"function v(...) return 1 end", "1:12 argument ...\n"},
      {"function w(...) return arg.n end", ""},
      {"for i = 1, 3 do end", "1:5 loop i\n"},
      {"for k, v in pairs(t) do print(v) end", "1:5 loop k\n"},
      {"for k, v in pairs(t) do print(k) end", "1:8 loop v\n"},
      {"local x = 1\nlocal function g() return x end\nreturn g", ""},
      {"local x = 1\nlocal function g() x = 2 end\nreturn g", ""},
      {"local a = 1\ndo local a = 2 print(a) end", "1:7 local a\n"},
      {"local a, b = 1\nb, a = 2, 3", ""},
      {"local s = \"\xC3\xA9\" local n = 1", "1:7 local s\n1:21 local n\n"},
  };
  for (const UnusedCase& c : cases) {
    SCOPED_TRACE(c.text);
    // Fresh facts for each case keep one script's findings out of the next one's.
    ScriptFacts facts;
    ASSERT_TRUE(CompileText(c.text, &facts).ok);
    EXPECT_EQ(Describe(facts), c.unused);
  }
}

// The length covers the dotted name as written: `string.gmatch` gives `+13`. When the name is
// split over two lines only the part on the first line counts, so `string.` followed by `gmatch`
// on the next gives `+6`.
struct GlobalCase {
  const char* text;
  const char* reads;     // "name@line:column+length[close,...]" each, space-separated
  const char* assigned;  // space-separated
};

std::string Reads(const ScriptFacts& facts) {
  std::string out;
  for (size_t i = 0; i < facts.reads.size(); i++) {
    const luac50::GlobalRead& r = facts.reads[i];
    if (!out.empty()) out += " ";
    out += facts.Name(r.name) + "@" + std::to_string(r.at.line) + ":" + std::to_string(r.at.column) + "+" +
           std::to_string(r.at.length);
    std::string close;
    // The close locals of all reads share one flat list, each entry pointing at its read by index.
    // That is why the outer loop counts with `i`, and why the whole list is scanned for each read.
    for (const luac50::CloseLocal& local : facts.close)
      if (local.read == i) close += (close.empty() ? "" : ",") + facts.Name(local.name);
    if (!close.empty()) out += "[" + close + "]";
  }
  return out;
}

std::string Assigned(const ScriptFacts& facts) {
  std::string out;
  for (uint32_t name : facts.assigned) out += (out.empty() ? "" : " ") + facts.Name(name);
  return out;
}

TEST(LuacDiagnostics, GlobalsReadAndAssigned) {
  // Lua 5.0's own names, such as `print` and `table.getn`, do not show up as reads. A field of a
  // library table is recorded under its dotted name, but one of another table is not: `function
  // Mod.init()` gives a read of `Mod` and no assignment, while `function string.trim()` assigns
  // `string.trim`.
  const GlobalCase cases[] = {
      {"print(x)", "x@1:7+1", ""},
      // read where it is assigned: the workspace assigns it, and no read of
      // it can warn
      {"x = 1\nprint(x)", "", "x"},
      {"print(x)\nx = 1", "", "x"},
      {"function string.trim() end\nprint(string.trim(s))", "s@2:19+1", "string.trim"},
      {"pirnt(1)", "pirnt@1:1+5", ""},
      {"for w in string.gmatch(s, \"%a+\") do end", "string.gmatch@1:10+13 s@1:24+1", ""},
      {"string.trim = function() end", "", "string.trim"},
      {"function string.trim() end", "", "string.trim"},
      {"function Mod.init() end", "Mod@1:10+3", ""},
      {"function Setup() end", "", "Setup"},
      {"local count = 1\nprint(cuont)", "cuont@2:7+5[count]", ""},
      {"local function f(player) return playr end", "playr@1:33+5[player]", ""},
      {"x = string.format(\"%d\", 1)", "", "x"},
      {"n = table.getn(t)", "t@1:16+1", "n"},
      {"a, string.y = 1, 2", "", "a string.y"},
      {"t[string.z] = 1", "t@1:1+1 string.z@1:3+8", ""},
      {"x = package.path", "package.path@1:5+12", "x"},
      {"x = bit32.band(1, 2)", "bit32@1:5+5", "x"},
      {"x = string.\n  gmatch", "string.gmatch@1:5+6", "x"},
      // a name in a table is read with the token after it looked at
      {"t = { foo\n}", "foo@1:7+3", "t"},
      {"t = {\n  foo,\n  [[\n]], bar }", "foo@2:3+3 bar@4:5+3", "t"},
  };
  for (const GlobalCase& c : cases) {
    SCOPED_TRACE(c.text);
    ScriptFacts facts;
    // The second compile runs only when the first fails, to fetch the error text for the failure
    // message.
    ASSERT_TRUE(CompileText(c.text, &facts).ok) << CompileText(c.text).text;
    EXPECT_EQ(Reads(facts), c.reads);
    EXPECT_EQ(Assigned(facts), c.assigned);
  }
}

// Columns count UTF-8 characters from the line's start: a tab, a CR or a
// character of several bytes is one.
TEST(LuacDiagnostics, ColumnsCountCharacters) {
  struct ColumnCase {
    const char* text;
    const char* reads;
    const char* unused;
  };
  const ColumnCase cases[] = {
      {"qq()", "qq@1:1+2", ""},
      {"x = \"\xC3\xA9\" .. yy", "yy@1:12+2", ""},
      {"\tprint(zz)", "zz@1:8+2", ""},
      {"a = 1\r\nb = qq", "qq@2:5+2", ""},
      {"s = 'a\rb' .. qq", "qq@1:14+2", ""},
      {"s = '\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E"
       "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E' .. qq",
       "qq@1:23+2", ""},
      {"s = '\xF0\x9F\x98\x80\xF0\x9F\x98\x80' .. qq", "qq@1:13+2", ""},
      // several on one line, after an unused local further on
      {"x = aa .. '\xC3\xA9' .. bb .. '\xC3\xBC' .. cc\nlocal u = 1",
       "aa@1:5+2 bb@1:18+2 cc@1:31+2", "2:7 local u\n"},
  };
  for (const ColumnCase& c : cases) {
    SCOPED_TRACE(c.text);
    ScriptFacts facts;
    CompileResult result = CompileText(c.text, &facts);
    ASSERT_TRUE(result.ok) << result.text;
    EXPECT_EQ(Reads(facts), c.reads);
    EXPECT_EQ(Describe(facts), c.unused);
  }
}

// A read after a string of n characters, of every kind, on lines of every
// length: its column is n + 11 whatever the bytes, whether the line ends
// with it or goes on, and after a first line of `#` too (its lines then
// begin that much further into the text).
TEST(LuacDiagnostics, ColumnsAfterEveryLength) {
  // One character each, but 1, 1, 2, 3, 4 and 1 bytes long. The CR is followed by `a` or the
  // closing quote, so it never forms a CR LF pair.
  const char* const pieces[] = {"a", "\t", "\xC3\xA9", "\xE6\x97\xA5", "\xF0\x9F\x98\x80", "\r"};
  for (const char* first : {"", "#\n", "#!/usr/bin/env lua\n"}) {
    for (const char* ending : {"\n", " .. 'x'\n"}) {
      SCOPED_TRACE(std::string(first) + "..." + ending);
      std::string text = first;
      const int skipped = *first ? 1 : 0;
      std::string expected;
      std::vector<int> line_starts;
      for (int n = 0; n <= 40; n++) {
        // Taken before the line is appended, so it is the byte offset of the line's start, with
        // the `#` line included.
        line_starts.push_back(static_cast<int>(text.size()));
        text += "s = '";
        // Starting at piece `n` shifts the mix from line to line, so characters of different
        // widths land at different offsets.
        for (int i = 0; i < n; i++) text += pieces[(n + i) % std::size(pieces)];
        text += "' .. qq";
        text += ending;
        // Five characters stand before the string's contents and five after, hence `n + 11`. With
        // `n` = 2 after a `#` line, the contents are a two-byte and a three-byte character and the
        // read is `qq@4:13+2`; a count of bytes would say 16.
        expected += (expected.empty() ? "" : " ") + std::string("qq@") +
                    std::to_string(n + 1 + skipped) + ":" + std::to_string(n + 11) + "+2";
      }
      ScriptFacts facts;
      ASSERT_TRUE(CompileText(text, &facts).ok);
      EXPECT_EQ(Reads(facts), expected);
      // and each knows where its line begins
      std::vector<int> line_at;
      for (const luac50::GlobalRead& read : facts.reads) line_at.push_back(read.at.line_at);
      EXPECT_EQ(line_at, line_starts);
    }
  }
}

// The facts are gathered on the side: the chunk is the same byte for byte.
TEST(LuacDiagnostics, GatheringChangesNoChunk) {
  const char* const texts[] = {
      "local a, b = 1\nfor i = 1, 3 do print(i) end\nfunction M:f(x, ...) return arg end",
      "local function f(n) if n > 0 then return f(n - 1) end end\nt[string.z], y = 1, 2\n"
      "string.x = string.gmatch\nlocal s = string.\nformat('%d', 1)",
  };
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    ScriptFacts facts;
    CompileResult with = CompileText(text, &facts);
    CompileResult without = CompileText(text);
    // Without this, two compiles that both failed could pass the comparison below without any
    // chunk having been made.
    ASSERT_TRUE(with.ok);
    EXPECT_EQ(with.chunk, without.chunk);
  }
}

TEST(LuacDiagnostics, SpeltClose) {
  struct Pair {
    const char* a;
    const char* b;
    bool close;
  };
  // One letter missing, added or swapped with its neighbour is close. Equal names are not, nor are
  // names that differ only in case or in a final digit, as `frame1` and `frame2`, nor the
  // three-letter `abc` and `abd`.
  const Pair pairs[] = {
      {"pirnt", "print", true},        {"strng", "string", true},
      {"PlayerHealt", "PlayerHealth", true}, {"fromat", "format", true},
      {"prnt", "print", true},         {"Print", "print", false},
      {"UnitHealth", "unitHealth", false},
      {"frame1", "frame2", false},     {"abc", "abd", false},
      {"print", "print", false},       {"health", "wealth2", false},
      {"insert", "remove", false},     {"count", "counts", true},
  };
  for (const Pair& p : pairs) {
    SCOPED_TRACE(std::string(p.a) + " " + p.b);
    EXPECT_EQ(luac50::SpeltClose(p.a, p.b), p.close);
    // Closeness must not depend on which name is the misspelling, so each pair is tried both ways
    // round.
    EXPECT_EQ(luac50::SpeltClose(p.b, p.a), p.close);
  }
}

TEST(LuacDiagnostics, LibraryFacts) {
  std::string form;
  EXPECT_TRUE(luac50::IsLaterLuaName("string.gmatch", &form));
  EXPECT_EQ(form, "string.gfind");
  EXPECT_TRUE(luac50::IsLaterLuaName("table.unpack", &form));
  EXPECT_EQ(form, "unpack");
  // `form` still holds `unpack` here, so the empty result shows that a later name without a direct
  // form clears the string rather than leaving the old value in it.
  EXPECT_TRUE(luac50::IsLaterLuaName("string.reverse", &form));
  EXPECT_EQ(form, "");
  EXPECT_FALSE(luac50::IsLaterLuaName("string.gfind", &form));
  // The exact counts make a name added to or dropped from the library tables fail here, even if no
  // other case mentions it.
  EXPECT_EQ(luac50::Lua50Globals().size(), 39u);
  EXPECT_EQ(luac50::Lua50Fields("string").size(), 12u);
  EXPECT_TRUE(luac50::IsLua50Field("math.mod"));
  EXPECT_FALSE(luac50::IsLua50Field("math.fmod"));
}

}  // namespace
