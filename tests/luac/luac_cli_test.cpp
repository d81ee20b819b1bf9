// Command line behaviour of luac (reference luac 5.0.3 conventions).
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "luac50/luac.h"
#include "test_util.h"

using namespace luactest;
using luac50::Layout;

namespace {

const char* const kScript = "local a = 1\nprint(a + 2)\n";

TEST(LuacCli, NoInputIsUsageError) {
  std::string err;
  EXPECT_EQ(RunLuac(TmpDir(), "", err), 1);
  EXPECT_EQ(err.rfind("luac: no input files given\nusage: luac [options] [filenames].", 0), 0u)
      << err;
  EXPECT_NE(err.find("--layout=lp64"), std::string::npos);
}

TEST(LuacCli, UnknownOption) {
  std::string err;
  EXPECT_EQ(RunLuac(TmpDir(), "-x a.lua", err), 1);
  EXPECT_EQ(err.rfind("luac: unrecognized option `-x'\n", 0), 0u) << err;
}

TEST(LuacCli, OutputNeedsArgument) {
  std::string err;
  EXPECT_EQ(RunLuac(TmpDir(), "-o", err), 1);
  EXPECT_EQ(err.rfind("luac: `-o' needs argument\n", 0), 0u) << err;
}

TEST(LuacCli, HelpDocumentsLayout) {
  fs::path out = TmpDir() / "help.txt";
  std::string err;
  EXPECT_EQ(RunLuac(TmpDir(), "-h >" + Quote(out.string()), err), 0);
  std::string help = ReadFile(out);
  EXPECT_NE(help.find("--layout=classic32"), std::string::npos);
  EXPECT_NE(help.find("--layout=lp64"), std::string::npos);
}

TEST(LuacCli, Version) {
  fs::path out = TmpDir() / "version.txt";
  std::string err;
  EXPECT_EQ(RunLuac(TmpDir(), "-v >" + Quote(out.string()), err), 0);
  EXPECT_EQ(ReadFile(out), "Lua 5.0.3  Copyright (C) 1994-2006 Tecgraf, PUC-Rio\n");
}

TEST(LuacCli, DefaultOutputName) {
  fs::path dir = TmpDir() / "default_out";
  fs::create_directories(dir);
  WriteFile(dir / "s.lua", kScript);
  fs::remove(dir / "luac.out");
  std::string err;
  EXPECT_EQ(RunLuac(dir, "s.lua", err), 0) << err;
  auto f = luac50::Compile(kScript, "@s.lua");
  EXPECT_TRUE(ReadFile(dir / "luac.out") == luac50::Dump(*f, Layout::kClassic32, false));
}

TEST(LuacCli, ParseOnlyWritesNothing) {
  fs::path dir = TmpDir() / "parse_only";
  fs::create_directories(dir);
  WriteFile(dir / "s.lua", kScript);
  fs::remove(dir / "luac.out");
  std::string err;
  EXPECT_EQ(RunLuac(dir, "-p s.lua", err), 0) << err;
  EXPECT_FALSE(fs::exists(dir / "luac.out"));
}

TEST(LuacCli, StandardInput) {
  fs::path in = TmpDir() / "stdin.lua";
  fs::path out = TmpDir() / "stdin.luac";
  WriteFile(in, kScript);
  std::string err;
  EXPECT_EQ(RunLuac(TmpDir(), "-o " + Quote(out.string()) + " -", err, in.string()), 0) << err;
  auto f = luac50::Compile(kScript, "=stdin");
  EXPECT_TRUE(ReadFile(out) == luac50::Dump(*f, Layout::kClassic32, false));
}

TEST(LuacCli, EndOfOptions) {
  fs::path dir = TmpDir() / "dashdash";
  fs::create_directories(dir);
  WriteFile(dir / "-s.lua", kScript);
  std::string err;
  EXPECT_EQ(RunLuac(dir, "-o out.luac -- -s.lua", err), 0) << err;
  auto f = luac50::Compile(kScript, "@-s.lua");
  EXPECT_TRUE(ReadFile(dir / "out.luac") == luac50::Dump(*f, Layout::kClassic32, false));
}

TEST(LuacCli, SeveralInputsAreCombined) {
  fs::path dir = TmpDir() / "combine";
  fs::create_directories(dir);
  WriteFile(dir / "a.lua", "x = 1\n");
  WriteFile(dir / "b.lua", "print(x)\n");
  std::string err;
  EXPECT_EQ(RunLuac(dir, "--layout=lp64 -o ab.luac a.lua b.lua", err), 0) << err;
  auto chunk = luac50::Undump(ReadFile(dir / "ab.luac"), "ab", Layout::kLp64);
  EXPECT_EQ(chunk->source, "=(luac)");
  ASSERT_EQ(chunk->protos.size(), 2u);
  EXPECT_EQ(chunk->protos[0]->source, "@a.lua");
  EXPECT_EQ(chunk->protos[1]->source, "@b.lua");
  EXPECT_EQ(chunk->code.size(), 5u);
  EXPECT_EQ(luac50::Listing(*chunk, Layout::kLp64).find("\nmain <(luac):0> (5 instructions, 40 bytes"), 0u);
}

TEST(LuacCli, PrecompiledInputIsRewritten) {
  // a chunk given as input is loaded and written again, like the reference
  const std::string name = "prog_queens";
  fs::path out = TmpDir() / "requeens.luac";
  std::string err;
  EXPECT_EQ(RunLuac(GoldenDir(), "-s -o " + Quote(out.string()) + " " + name + ".luac", err), 0)
      << err;
  auto f = luac50::Compile(ReadFile(GoldenDir() / (name + ".lua")), "@" + name + ".lua");
  EXPECT_TRUE(ReadFile(out) == luac50::Dump(*f, Layout::kClassic32, true));
}

TEST(LuacCli, ListingOption) {
  fs::path out = TmpDir() / "listing.txt";
  fs::path chunk = TmpDir() / "listing.luac";
  std::string err;
  EXPECT_EQ(RunLuac(GoldenDir(), "--layout=lp64 -l -o " + Quote(chunk.string()) +
                                     " stmt_if.lua >" + Quote(out.string()),
                    err),
            0);
  std::string list = ReadFile(out);
  EXPECT_EQ(list.rfind("\nmain <stmt_if.lua:0> (148 instructions, 1184 bytes at ", 0), 0u);
}

// ---------------------------------------------------------------- reference cases
// Each folder of cli/ is a run of the reference luac (see cli/README.md); the
// cases are in the 64-bit layout, so each run selects it.
std::vector<std::string> CliCaseNames() {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(CliCasesDir()))
    if (e.is_directory()) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

class CliCase : public testing::TestWithParam<std::string> {};

TEST_P(CliCase, MatchesReference) {
  const fs::path expected = CliCasesDir() / GetParam();
  const fs::path root = TmpDir() / "cli";
  const fs::path dir = root / GetParam();
  fs::remove_all(dir);
  fs::create_directories(root);
  fs::copy(expected, dir, fs::copy_options::recursive);
  const fs::path out = root / (GetParam() + ".stdout");
  const fs::path in = root / "empty.stdin";
  WriteFile(in, "");

  std::string args = "--layout=lp64";
  for (const std::string& arg : Lines(ReadFile(expected / "args"))) args += " " + Quote(arg);
  std::string err;
  int rc = RunLuac(dir, args + " >" + Quote(out.string()), err, in.string());

  EXPECT_EQ(NormalizeAddresses(ReadFile(out)), ReadFile(expected / "expected.stdout"));
  EXPECT_EQ(err, ReadFile(expected / "expected.stderr"));
  EXPECT_EQ(std::to_string(rc) + "\n", ReadFile(expected / "expected.rc"));
  EXPECT_EQ(fs::exists(dir / "out.luac") ? "written\n" : "none\n",
            ReadFile(expected / "expected.output"));
}

INSTANTIATE_TEST_SUITE_P(Reference, CliCase, testing::ValuesIn(CliCaseNames()),
                         [](const testing::TestParamInfo<std::string>& info) { return info.param; });

TEST(CliCases, AreAllThere) { EXPECT_EQ(CliCaseNames().size(), 24u); }

TEST(LuacCore, ShebangLineIsSkipped) {
  auto a = luac50::Compile("#!/usr/bin/lua\nprint(1)\n", "@x.lua");
  auto b = luac50::Compile("\nprint(1)\n", "@x.lua");
  EXPECT_TRUE(luac50::Dump(*a, Layout::kClassic32, false) == luac50::Dump(*b, Layout::kClassic32, false));
}

TEST(LuacCore, ErrorMessages) {
  struct Case {
    const char* src;
    const char* msg;
  } cases[] = {
      {"x = = 1", "x.lua:1: unexpected symbol near `='"},
      {"break", "x.lua:1: no loop to break near `<eof>'"},
      {"for i do end", "x.lua:1: `=' or `in' expected near `do'"},
      {"local function (a) end", "x.lua:1: <name> expected near `('"},
      {"f(a,)", "x.lua:1: unexpected symbol near `)'"},
      {"x = 'abc\\300'", "x.lua:1: escape sequence too large near `'abc'"},
      {"x = \"\x01\"", ""},
      {"x = 1 \x01", "x.lua:1: invalid control char near `char(1)'"},
      {"--[[ open", "x.lua:1: unfinished long comment near `<eof>'"},
      {"a.b:c = 1", "x.lua:1: function arguments expected near `='"},
      {"(a) = 1", "x.lua:1: syntax error near `='"},
      {"function f(a, 1) end", "x.lua:1: <name> or `...' expected near `1'"},
      // near a literal: its text as written, escapes read, quotes kept
      {"x = 1 \"a\\tb\"", "x.lua:1: unexpected symbol near `\"a\tb\"'"},
      {"x = 1 'it'", "x.lua:1: unexpected symbol near `'it''"},
      {"x = 1 [[a [[b]] c]]", "x.lua:1: unexpected symbol near `[[a [[b]] c]]'"},
      {"x = 1 [[\ntwo\nlines]]", "x.lua:3: unexpected symbol near `[[two\nlines]]'"},
      {"x = 1 2e1", "x.lua:1: unexpected symbol near `2e1'"},
      {"x = 1 y z", "x.lua:1: `=' expected near `z'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.src);
    if (*c.msg == 0) {
      EXPECT_NO_THROW(luac50::Compile(c.src, "@x.lua"));
      continue;
    }
    try {
      luac50::Compile(c.src, "@x.lua");
      ADD_FAILURE() << "no error";
    } catch (const luac50::CompileError& e) {
      EXPECT_EQ(std::string(e.what()), c.msg);
    }
  }
}

}  // namespace
