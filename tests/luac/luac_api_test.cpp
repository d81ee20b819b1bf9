// CompileChunk, the non-throwing entry point: chunks, error fields, chunk input, strip.
#include <gtest/gtest.h>

#include <string>

#include "luac50/luac.h"

namespace {

using luac50::CompileChunk;
using luac50::CompileResult;
using luac50::Layout;

// Holds CompileChunk to the result of the throwing pair Compile and Dump, which this helper joins
// into the expected bytes for a layout and strip setting. Source text and ready-made chunks both
// go through CompileChunk, and the tests read the outcome from the fields of CompileResult: the
// chunk on success, the line, bare message and full text on failure. The helper lets a
// CompileError escape, so it is only for scripts that compile. The last test calls the throwing
// Compile itself and checks that its exception carries the same line and message.
std::string Expected(const std::string& text, const std::string& name, Layout layout, bool strip) {
  return luac50::Dump(*luac50::Compile(text, name), layout, strip);
}

TEST(LuacApi, CompilesLikeCompileAndDump) {
  const std::string text = "local a = {1, 2, x = 'y'}\nfunction f(n) return a[n] end\n";
  for (Layout layout : {Layout::kClassic32, Layout::kLp64}) {
    for (bool strip : {false, true}) {
      CompileResult r = CompileChunk(text, "@dir/s.lua", layout, strip);
      ASSERT_TRUE(r.ok) << r.text;
      EXPECT_FALSE(r.input_was_chunk);
      EXPECT_EQ(r.chunk, Expected(text, "@dir/s.lua", layout, strip));
      // On success the error fields stay at their empty values, so a line of 0 means that there is
      // no line to tell.
      EXPECT_EQ(r.line, 0);
      EXPECT_EQ(r.message, "");
      EXPECT_EQ(r.text, "");
    }
  }
  CompileResult plain = CompileChunk(text, "@dir/s.lua", Layout::kClassic32, false);
  CompileResult stripped = CompileChunk(text, "@dir/s.lua", Layout::kClassic32, true);
  EXPECT_LT(stripped.chunk.size(), plain.chunk.size());
  // The unstripped chunk must contain the source name; the next check wants it gone once stripped.
  EXPECT_EQ(plain.chunk.find("dir/s.lua") == std::string::npos, false);
  EXPECT_EQ(stripped.chunk.find("dir/s.lua"), std::string::npos);
}

// Serves both failing scripts and damaged chunks; the latter have no line, so theirs is 0.
struct ErrorCase {
  const char* text;
  const char* chunk_name;
  int line;
  const char* message;
  const char* full;  // as luac50 prints it
};

// With "/script.lua" added the path has 111 characters, well past the 72 that are kept, so the cut
// is sure to happen.
const std::string kLongPath(100, 'd');

TEST(LuacApi, ErrorFields) {
  const ErrorCase cases[] = {
      {"x = = 1", "@s.lua", 1, "unexpected symbol near `='", "luac: s.lua:1: unexpected symbol near `='"},
      {"local a\n\nlocal b = 5 5", "@dir/s.lua", 3, "unexpected symbol near `5'",
       "luac: dir/s.lua:3: unexpected symbol near `5'"},
      {"local a\n\nb 5", "@dir/s.lua", 3, "`=' expected near `5'",
       "luac: dir/s.lua:3: `=' expected near `5'"},
      {"s = \"abc\nx = 1", "@s.lua", 1, "unfinished string near `\"abc'",
       "luac: s.lua:1: unfinished string near `\"abc'"},
      {"f(\n)\nreturn 1 return", "=stdin", 3, "<eof> expected near `return'",
       "luac: stdin:3: <eof> expected near `return'"},
      {"if x then\ny = 1\n", "@s.lua", 3, "`end' expected (to close `if' at line 1) near `<eof>'",
       "luac: s.lua:3: `end' expected (to close `if' at line 1) near `<eof>'"},
      {"#!/usr/bin/lua\nx = 1 +", "@s.lua", 2, "unexpected symbol near `<eof>'",
       "luac: s.lua:2: unexpected symbol near `<eof>'"},
  };
  for (const ErrorCase& c : cases) {
    SCOPED_TRACE(c.text);
    CompileResult r = CompileChunk(c.text, c.chunk_name, Layout::kClassic32, false);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.chunk, "");
    EXPECT_EQ(r.line, c.line);
    EXPECT_EQ(r.message, c.message);
    EXPECT_EQ(r.text, c.full);
  }
}

// The reference cuts a long chunk name to "...tail" (72 characters) in its messages; the
// fields keep the line and the bare message for the caller's own name.
TEST(LuacApi, LongNameIsCutInTextOnly) {
  const std::string path = kLongPath + "/script.lua";
  CompileResult r = CompileChunk("a = 1\nb = = 2", "@" + path, Layout::kClassic32, false);
  ASSERT_FALSE(r.ok);
  EXPECT_EQ(r.line, 2);
  EXPECT_EQ(r.message, "unexpected symbol near `='");
  // The last 72 of 111 characters: 61 times 'd' and then "/script.lua".
  const std::string tail = path.substr(path.size() - 72);  // the reference's 80-byte buffer
  EXPECT_EQ(r.text, "luac: ..." + tail + ":2: unexpected symbol near `='");
}

TEST(LuacApi, ChunkInputIsWrittenAgain) {
  const std::string text = "local t = {}\nfor i = 1, 3 do t[i] = i * 2 end\nreturn t\n";
  // The input is left unstripped, so the debug information needed for the unstripped results below
  // is still there.
  std::string lp64 = Expected(text, "@s.lua", Layout::kLp64, false);
  for (Layout layout : {Layout::kClassic32, Layout::kLp64}) {
    for (bool strip : {false, true}) {
      CompileResult r = CompileChunk(lp64, "@s.luac", layout, strip);
      ASSERT_TRUE(r.ok) << r.text;
      EXPECT_TRUE(r.input_was_chunk);
      // the chunk keeps its own source name ("@s.lua"), as luac50 keeps it
      EXPECT_EQ(r.chunk, Expected(text, "@s.lua", layout, strip));
    }
  }
}

TEST(LuacApi, DamagedChunkHasNoLine) {
  const ErrorCase cases[] = {
      {"\x1bLuaP", "@data/x.luac", 0, "unexpected end of file in data/x.luac",
       "luac: unexpected end of file in data/x.luac"},
      {"\x1bXuaP", "@data/x.luac", 0, "bad signature in data/x.luac",
       "luac: bad signature in data/x.luac"},
  };
  for (const ErrorCase& c : cases) {
    SCOPED_TRACE(c.text);
    CompileResult r = CompileChunk(c.text, c.chunk_name, Layout::kClassic32, false);
    EXPECT_FALSE(r.ok);
    // Both inputs start with the escape byte, and that is enough to be taken as a chunk: the
    // second has a wrong signature and still reports true here.
    EXPECT_TRUE(r.input_was_chunk);
    EXPECT_EQ(r.line, c.line);
    EXPECT_EQ(r.message, c.message);
    EXPECT_EQ(r.text, c.full);
  }
}

TEST(LuacApi, CompileErrorCarriesTheFields) {
  try {
    luac50::Compile("x = = 1", "@s.lua");
    // Reached only when nothing was thrown; without it the test would pass on a script that
    // compiles.
    FAIL() << "compiled";
  } catch (const luac50::CompileError& e) {
    EXPECT_EQ(e.line(), 1);
    EXPECT_STREQ(e.message(), "unexpected symbol near `='");
    // The exception's text has the name and line but not the "luac: " in front that
    // CompileResult::text carries.
    EXPECT_STREQ(e.what(), "s.lua:1: unexpected symbol near `='");
  }
}

}  // namespace
