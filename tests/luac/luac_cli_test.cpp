// Command line behaviour of luac (reference luac 5.0.3 conventions).
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "luac50/luac.h"
#include "test_util.h"

using namespace luactest;
using luac50::Layout;

namespace {

// Runs the luac program as a separate process in a temporary or golden directory and checks its
// exit status, both output streams and the file it leaves behind. A typical test writes this small
// script, runs the program on it and compares the written bytes with Compile and Dump called in
// this process, so the chunk name given there has to match what the program derives from its
// arguments. The CliCase tests replay recorded runs, one per folder, against their stored results.
// The LuacCore tests at the end call the library directly, without a process.
const char* const kScript = "local a = 1\nprint(a + 2)\n";

// A usage error: status 1 and a message on standard error starting with `head`.
TEST(LuacCli, UsageErrors) {
  struct Case {
    std::vector<std::string> args;
    const char* head;
  } cases[] = {
      {{}, "luac: no input files given\nusage: luac [options] [filenames]."},
      {{"-x", "a.lua"}, "luac: unrecognized option `-x'\n"},
      {{"-o"}, "luac: `-o' needs argument\n"},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.head);
    ProgramResult r = RunLuac(dir.Dir(), c.args);
    EXPECT_EQ(r.exit_code, 1) << r.failure;
    // rfind with position 0 can match only at the start, so this is a test for a prefix; what
    // follows the head is left open.
    EXPECT_EQ(r.err.rfind(c.head, 0), 0u) << r.err;
    EXPECT_EQ(r.out, "");
  }
  // the usage names the layouts
  EXPECT_NE(RunLuac(dir.Dir(), {}).err.find("--layout=lp64"), std::string::npos);
}

TEST(LuacCli, HelpDocumentsLayout) {
  TempDir dir;
  ProgramResult r = RunLuac(dir.Dir(), {"-h"});
  EXPECT_EQ(r.exit_code, 0) << r.failure;
  // Help that was asked for goes to standard output with status 0, while the usage after an error
  // goes to standard error with status 1.
  EXPECT_NE(r.out.find("--layout=classic32"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("--layout=lp64"), std::string::npos) << r.out;
}

// -v keeps the reference's line; --version names this program.
TEST(LuacCli, Version) {
  const struct {
    const char* option;
    std::string out;
  } cases[] = {
      {"-v", "Lua 5.0.3  Copyright (C) 1994-2006 Tecgraf, PUC-Rio\n"},
      {"--version", std::string("luac50 (Varnel) ") + VARNEL_VERSION + "\n"},
  };
  TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.option);
    ProgramResult r = RunLuac(dir.Dir(), {c.option});
    EXPECT_EQ(r.exit_code, 0) << r.failure;
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "");
  }
}

#ifndef _WIN32
// Standard output that cannot be written fails the run; a closed one that
// nothing is written to does not.
TEST(LuacCli, OutputThatCannotBeWrittenIsAFailure) {
  using varnel::testing::Stream;
  const struct {
    std::vector<std::string> args;
    // The state of the program's standard output. The last two rows show that it matters only when
    // something is written: -p alone prints nothing and succeeds, while -p with -l prints a
    // listing and fails.
    Stream out;
    int exit_code;
    std::string err;
  } cases[] = {
      {{"-v"}, Stream::kFull, 1, "luac: write error: No space left on device\n"},
      {{"-v"}, Stream::kClosed, 1, "luac: write error: Bad file descriptor\n"},
      {{"-h"}, Stream::kFull, 1, "luac: write error: No space left on device\n"},
      {{"-p", "-l", "s.lua"}, Stream::kFull, 1, "luac: write error: No space left on device\n"},
      {{"-p", "s.lua"}, Stream::kClosed, 0, ""},
      {{"-p", "s.lua"}, Stream::kFull, 0, ""},
  };
  TempDir dir;
  WriteFile(dir.Dir() + "s.lua", kScript);
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args) + " " + std::to_string(static_cast<int>(c.out)));
    std::vector<std::string> argv = c.args;
    // RunProgram is given the whole command line, so the program itself has to come first.
    argv.insert(argv.begin(), LUAC_EXE);
    varnel::testing::RunOptions options;
    options.dir = dir.Dir();
    options.out = c.out;
    ProgramResult r = varnel::testing::RunProgram(argv, options);
    // When the run itself failed, the exit code and the error text tell nothing, so the test stops
    // here.
    ASSERT_EQ(r.failure, "");
    EXPECT_EQ(r.exit_code, c.exit_code);
    EXPECT_EQ(r.err, c.err);
  }
}
#endif

TEST(LuacCli, DefaultOutputName) {
  TempDir dir;
  WriteFile(dir.Dir() + "s.lua", kScript);
  ProgramResult r = RunLuac(dir.Dir(), {"s.lua"});
  EXPECT_EQ(r.exit_code, 0) << r.failure << r.err;
  auto f = luac50::Compile(kScript, "@s.lua");
  // Without -o the chunk goes to luac.out in the working directory, in the classic32 layout and
  // unstripped. Comparing inside EXPECT_TRUE keeps binary bytes out of a failure message.
  EXPECT_TRUE(ReadFile(dir.Dir() + "luac.out") == luac50::Dump(*f, Layout::kClassic32, false));
}

TEST(LuacCli, ParseOnlyWritesNothing) {
  TempDir dir;
  WriteFile(dir.Dir() + "s.lua", kScript);
  ProgramResult r = RunLuac(dir.Dir(), {"-p", "s.lua"});
  EXPECT_EQ(r.exit_code, 0) << r.failure << r.err;
  EXPECT_FALSE(Exists(dir.Dir() + "luac.out"));
}

TEST(LuacCli, StandardInput) {
  TempDir dir;
  WriteFile(dir.Dir() + "stdin.lua", kScript);
  // The file is only fed to standard input, so its name must not reach the chunk: the name
  // expected below is "=stdin".
  ProgramResult r = RunLuac(dir.Dir(), {"-o", "stdin.luac", "-"}, dir.Dir() + "stdin.lua");
  EXPECT_EQ(r.exit_code, 0) << r.failure << r.err;
  auto f = luac50::Compile(kScript, "=stdin");
  EXPECT_TRUE(ReadFile(dir.Dir() + "stdin.luac") == luac50::Dump(*f, Layout::kClassic32, false));
}

TEST(LuacCli, EndOfOptions) {
  TempDir dir;
  WriteFile(dir.Dir() + "-s.lua", kScript);
  // After "--" an argument that starts with a dash is a file name. Read as an option, -s would
  // strip the chunk, and the comparison with an unstripped dump would fail.
  ProgramResult r = RunLuac(dir.Dir(), {"-o", "out.luac", "--", "-s.lua"});
  EXPECT_EQ(r.exit_code, 0) << r.failure << r.err;
  auto f = luac50::Compile(kScript, "@-s.lua");
  EXPECT_TRUE(ReadFile(dir.Dir() + "out.luac") == luac50::Dump(*f, Layout::kClassic32, false));
}

TEST(LuacCli, SeveralInputsAreCombined) {
  TempDir dir;
  WriteFile(dir.Dir() + "a.lua", "x = 1\n");
  WriteFile(dir.Dir() + "b.lua", "print(x)\n");
  ProgramResult r = RunLuac(dir.Dir(), {"--layout=lp64", "-o", "ab.luac", "a.lua", "b.lua"});
  EXPECT_EQ(r.exit_code, 0) << r.failure << r.err;
  // Undump needs the layout the file was written in, the one selected on the command line above.
  auto chunk = luac50::Undump(ReadFile(dir.Dir() + "ab.luac"), "ab", Layout::kLp64);
  EXPECT_EQ(chunk->source, "=(luac)");
  // Fatal on purpose, because the lines below index both entries.
  ASSERT_EQ(chunk->protos.size(), 2u);
  EXPECT_EQ(chunk->protos[0]->source, "@a.lua");
  EXPECT_EQ(chunk->protos[1]->source, "@b.lua");
  // A closure and a call for each of the two inputs and one return make 5 instructions; at 8 bytes
  // each in the lp64 layout that gives the 40 bytes in the listing's heading.
  EXPECT_EQ(chunk->code.size(), 5u);
  EXPECT_EQ(luac50::Listing(*chunk, Layout::kLp64).find("\nmain <(luac):0> (5 instructions, 40 bytes"), 0u);
}

TEST(LuacCli, PrecompiledInputIsRewritten) {
  // a chunk given as input is loaded and written again, like the reference
  const std::string name = "prog_queens";
  TempDir dir;
  // The run works inside the golden directory, so the output is sent to the temporary one.
  const std::string out = dir.Dir() + "requeens.luac";
  ProgramResult r = RunLuac(GoldenDir(), {"-s", "-o", out, name + ".luac"});
  EXPECT_EQ(r.exit_code, 0) << r.failure << r.err;
  // The expected bytes come from the script's source and not from the golden chunk, so loading and
  // rewriting must give what a direct stripped compile gives.
  auto f = luac50::Compile(ReadFile(GoldenDir() + name + ".lua"), "@" + name + ".lua");
  EXPECT_TRUE(ReadFile(out) == luac50::Dump(*f, Layout::kClassic32, true));
}

TEST(LuacCli, ListingOption) {
  TempDir dir;
  ProgramResult r =
      RunLuac(GoldenDir(), {"--layout=lp64", "-l", "-o", dir.Dir() + "listing.luac", "stmt_if.lua"});
  EXPECT_EQ(r.exit_code, 0) << r.failure << r.err;
  // Only the text up to "at " is compared, since an address follows it and differs between runs.
  // The sizes agree: 148 instructions of 8 bytes are 1184.
  EXPECT_EQ(r.out.rfind("\nmain <stmt_if.lua:0> (148 instructions, 1184 bytes at ", 0), 0u) << r.out;
}

// ---------------------------------------------------------------- reference cases
// Each folder of cli/ is a run of the reference luac (see cli/README.md); the
// cases are in the 64-bit layout, so each run selects it.
std::vector<std::string> CliCaseNames() {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(PathOf(CliCasesDir())))
    if (e.is_directory()) names.push_back(e.path().filename().string());
  // A directory iterator gives its entries in no fixed order; sorting keeps the order of the cases
  // the same everywhere.
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  // Each line becomes one argument, spaces included. A newline at the end of the file adds
  // nothing, but a blank line in between would become an empty argument.
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

class CliCase : public testing::TestWithParam<std::string> {};

TEST_P(CliCase, MatchesReference) {
  const std::string expected = CliCasesDir() + GetParam() + "/";
  TempDir dir;
  // The whole folder is copied so that the program finds its inputs and writes its output in the
  // temporary directory, leaving the recorded case unchanged.
  fs::copy(PathOf(CliCasesDir() + GetParam()), dir.Path(), fs::copy_options::recursive);

  // The layout comes before the recorded arguments because the program's default is classic32.
  std::vector<std::string> args = {"--layout=lp64"};
  for (const std::string& arg : Lines(ReadFile(expected + "args"))) args.push_back(arg);
  ProgramResult r = RunLuac(dir.Dir(), args);

  EXPECT_EQ(r.failure, "");
  EXPECT_EQ(NormalizeAddresses(r.out), ReadFile(expected + "expected.stdout"));
  EXPECT_EQ(r.err, ReadFile(expected + "expected.stderr"));
  EXPECT_EQ(std::to_string(r.exit_code) + "\n", ReadFile(expected + "expected.rc"));
  // Records only whether out.luac was written; its bytes are not compared here.
  EXPECT_EQ(Exists(dir.Dir() + "out.luac") ? "written\n" : "none\n",
            ReadFile(expected + "expected.output"));
}

INSTANTIATE_TEST_SUITE_P(Reference, CliCase, testing::ValuesIn(CliCaseNames()),
                         [](const testing::TestParamInfo<std::string>& info) { return info.param; });

// The cases are found by listing a directory, so a lost folder would merely mean fewer tests; the
// fixed count turns that into a failure. Change it when a case is added.
TEST(CliCases, AreAllThere) { EXPECT_EQ(CliCaseNames().size(), 24u); }

TEST(LuacCore, ShebangLineIsSkipped) {
  auto a = luac50::Compile("#!/usr/bin/lua\nprint(1)\n", "@x.lua");
  // A blank first line stands in for the "#!" line. The dumps are unstripped and so hold line
  // information: they match only if the skipped line is still counted.
  auto b = luac50::Compile("\nprint(1)\n", "@x.lua");
  EXPECT_TRUE(luac50::Dump(*a, Layout::kClassic32, false) == luac50::Dump(*b, Layout::kClassic32, false));
}

TEST(LuacCore, ErrorMessages) {
  struct Case {
    const char* src;
    // An empty message means that the script must compile: a control character is accepted inside
    // a string, though not outside one.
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
      // Not fatal, so the remaining cases still run.
      ADD_FAILURE() << "no error";
    } catch (const luac50::CompileError& e) {
      EXPECT_EQ(std::string(e.what()), c.msg);
    }
  }
}

}  // namespace
