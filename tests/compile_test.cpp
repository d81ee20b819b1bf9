// Compiling on real files: the built-in compiler against the luac50 program
// on the golden corpus, compiler programs run as real processes, how many at
// once, what their failures say, and which compiler a pack chooses.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>

#include "stand_in_chunk.h"
#include "console.h"
#include "files.h"
#include "pack.h"
#include "test_platform.h"

namespace varnel {
namespace {

using namespace varnel::testing;

std::string N(const std::string& path) { return Native(path); }

bool IsChunk(const std::string& bytes) { return bytes.rfind(kChunk, 0) == 0; }

// A script whose data path is well over the 60 characters a Lua 5.0 compiler
// keeps of a name in its messages: it says "...TAIL" instead.
const std::string kDeep =
    "levels/aaaaaaaa/bbbbbbbb/cccccccc/dddddddd/eeeeeeee/ffffffff/broken_script.lua";

// Every file of `folder` and below by its '/'-separated relative path, with its bytes.
std::map<std::string, std::string> TreeOf(const fs::path& folder) {
  std::map<std::string, std::string> out;
  for (auto& e : fs::recursive_directory_iterator(folder)) {
    if (e.is_directory()) continue;
    std::u8string name = fs::relative(e.path(), folder).generic_u8string();
    std::u8string full = e.path().u8string();
    out[std::string(name.begin(), name.end())] = ReadFile(std::string(full.begin(), full.end()));
  }
  return out;
}

// The names of the files that are not in both trees or differ (the bytes
// themselves are too long to print).
std::vector<std::string> Differences(const std::map<std::string, std::string>& a,
                                     const std::map<std::string, std::string>& b) {
  std::vector<std::string> out;
  for (const auto& [name, bytes] : a)
    if (!b.count(name) || b.at(name) != bytes) out.push_back(name);
  for (const auto& [name, bytes] : b)
    if (!a.count(name)) out.push_back(name);
  return out;
}

// The golden corpus (scripts that compile and scripts that do not), a script
// with an error in a folder and one deep enough to have its name cut,
// another version's chunk, and scripts found only in data/.
void WriteCorpus(const std::string& tree, bool data_only) {
  for (auto& e : fs::directory_iterator(GOLDEN_DIR))
    if (e.path().extension() == ".lua")
      WriteFile(N(tree + "/") + e.path().filename().string(), ReadFile(e.path().string()));
  WriteFile(N(tree + "/maps/bad.lua"), "x = = 1\n");
  WriteFile(N(tree + "/" + kDeep), "local t = {\nx = = 1\n");
  WriteFile(N(tree + "/v51.lua"), std::string("\x1bLuaQ\x00 a chunk of another version", 31));
  if (data_only) {
    WriteFile(N("data/only.lua"), "return 1\n");
    WriteFile(N("data/only_broken.lua"), "local = 2\n");
  }
}

struct Packed {
  std::map<std::string, std::string> data;
  std::vector<std::string> problems;  // described, without what only the built-in compiler adds
  std::vector<Problem> whole;         // the same
  std::vector<int> columns;           // each problem's column
};

Packed Pack(const std::string& compiler, bool strip) {
  varnel::testing::Workspace workspace;
  WriteCorpus("source", true);
  PackOptions options;
  options.compiler = compiler;
  options.strip = strip;
  options.jobs = 2;
  PackResult result = RunPack(RealPlatform(), LocalWorkspace(), options);
  Packed packed{TreeOf("data"), {}, result.problems, {}};
  // The built-in compiler adds a column, a note and the source line; the
  // rest must be the same by both routes.
  for (Problem& problem : packed.whole) {
    packed.columns.push_back(problem.column);
    problem.column = problem.length = 0;
    problem.note.clear();
    problem.excerpt.clear();
    packed.problems.push_back(DescribeProblem(problem));
  }
  return packed;
}

// What `luac50 [-s] -o F F` leaves of every script, F at the path a pack
// gives it in data/; `deep_output` gets what it said of kDeep.
std::map<std::string, std::string> Luac50(bool strip, std::string* deep_output) {
  varnel::testing::Workspace workspace;
  WriteCorpus("data", true);
  for (const auto& [name, bytes] : TreeOf("data")) {
    const std::string file = N("data/" + name);
    std::vector<std::string> argv = {OWN_LUAC, "-o", file, file};
    if (strip) argv.insert(argv.begin() + 1, "-s");
    Result<ProcessResult> run = RealPlatform().RunProcess(argv);
    EXPECT_TRUE(run) << run.error().Text();
    if (run && name == kDeep) *deep_output = run->output;
  }
  return TreeOf("data");
}

TEST(GoldenPackTest, BothRoutesLeaveWhatLuac50LeavesAndSayTheSame) {
  std::string deep_output;
  const auto reference = Luac50(false, &deep_output);
  // The program did cut the deep script's name: the test below sees the cut.
  EXPECT_NE(deep_output.find("..."), std::string::npos) << deep_output;
  EXPECT_EQ(deep_output.find(N("data/" + kDeep)), std::string::npos) << deep_output;

  const Packed built_in = Pack("", false);
  const Packed program = Pack(OWN_LUAC, false);

  ASSERT_GT(reference.size(), 50u);
  EXPECT_EQ(Differences(built_in.data, reference), std::vector<std::string>{});
  EXPECT_EQ(Differences(program.data, reference), std::vector<std::string>{});
  EXPECT_EQ(built_in.problems, program.problems);
  EXPECT_TRUE(built_in.whole == program.whole);  // kinds and lines too
  // Every compile error of the built-in route has its column; a program's none.
  for (size_t i = 0; i < built_in.whole.size(); ++i) {
    if (built_in.whole[i].line > 0) {
      EXPECT_GT(built_in.columns[i], 0) << built_in.problems[i];
    }
  }
  EXPECT_EQ(std::count(program.columns.begin(), program.columns.end(), 0),
            static_cast<long>(program.columns.size()));

  // 14 scripts of the corpus do not compile, and 4 of ours; each stays text.
  EXPECT_EQ(built_in.problems.size(), 18u) << ::testing::PrintToString(built_in.problems);
  EXPECT_EQ(built_in.data.at("maps/bad.lua"), "x = = 1\n");
  EXPECT_EQ(built_in.data.at(kDeep), "local t = {\nx = = 1\n");
  // Each problem names the file to edit, whole, however the compiler named it.
  auto has = [&](const std::string& text) {
    return std::find(built_in.problems.begin(), built_in.problems.end(), text) !=
           built_in.problems.end();
  };
  EXPECT_TRUE(has(N("source/maps/bad.lua") + ":1: unexpected symbol near `='\n  (compiled as " +
                  N("data/maps/bad.lua") + ")"));
  EXPECT_TRUE(has(N("source/" + kDeep) + ":2: unexpected symbol near `='\n  (compiled as " +
                  N("data/" + kDeep) + ")"))
      << ::testing::PrintToString(built_in.problems);
  EXPECT_TRUE(has(N("data/only_broken.lua") + ":1: <name> expected near `='"))
      << ::testing::PrintToString(built_in.problems);
  // The chunks are of the classic 32-bit layout, named by their data path.
  const std::string& chunk = built_in.data.at("cg_nil_and_registers.lua");
  EXPECT_EQ(chunk.substr(0, 9), std::string("\x1bLuaP\x01\x04\x04\x04", 9));
  EXPECT_NE(chunk.find("@" + N("data/cg_nil_and_registers.lua")), std::string::npos);
  EXPECT_TRUE(IsChunk(built_in.data.at("only.lua")));
}

TEST(GoldenPackTest, StrippedChunksAreWhatLuac50WritesWithDashS) {
  std::string ignored;
  const auto reference = Luac50(true, &ignored);
  const Packed built_in = Pack("", true);
  EXPECT_EQ(Differences(built_in.data, reference), std::vector<std::string>{});
  const std::string& chunk = built_in.data.at("cg_nil_and_registers.lua");
  EXPECT_EQ(chunk.find("@" + N("data/cg_nil_and_registers.lua")), std::string::npos);
}

// Holds the compiler runs until `wanted` of them have begun together, so that
// the limit is reached and a run past it would most likely show.
class Gate {
 public:
  explicit Gate(size_t wanted) : wanted_(wanted) {}
  // Records a time out when the wanted runs did not all begin within a minute.
  void Enter() {
    std::unique_lock<std::mutex> lock(mutex_);
    most_inside_ = std::max(most_inside_, ++inside_);
    if (inside_ >= wanted_) open_ = true;
    changed_.notify_all();
    if (!changed_.wait_for(lock, std::chrono::minutes(1), [&] { return open_; })) timed_out_ = true;
    --inside_;
  }
  bool TimedOut() const { return timed_out_; }
  size_t MostInside() const { return most_inside_; }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  size_t wanted_, inside_ = 0, most_inside_ = 0;
  bool open_ = false, timed_out_ = false;
};

TEST(CompilerProgramTest, RunsAtMostJobsAtOnceAndAwaitsThemAll) {
  constexpr int kScripts = 7;
  for (const bool real : {false, true}) {
    for (const int jobs : {1, 2, 5}) {
      SCOPED_TRACE(std::string(real ? "stand-in program" : "fake program") + ", jobs " +
                   std::to_string(jobs));
      varnel::testing::Workspace workspace;
      for (int i = 0; i < kScripts; ++i)
        workspace.Write("source/s" + std::to_string(i) + ".lua", "plain " + std::to_string(i));
      TestPlatform platform;
      platform.fake_processes = !real;
      Gate gate(static_cast<size_t>(jobs));
      // The first run tries the program, alone, before any script is handed out.
      platform.on_run = [&](const std::vector<std::string>& argv) {
        if (argv.back().find("varnel-probe") == std::string::npos) gate.Enter();
      };
      PackOptions options;
      options.compiler = real ? STAND_IN_LUAC : "luac";
      options.jobs = jobs;
      PackResult result = RunPack(platform, LocalWorkspace(), options);

      EXPECT_FALSE(gate.TimedOut());
      EXPECT_EQ(gate.MostInside(), static_cast<size_t>(jobs));
      EXPECT_LE(platform.most_running, static_cast<size_t>(jobs));
      EXPECT_TRUE(result.problems.empty());
      EXPECT_EQ(result.compiled, kScripts);
      EXPECT_EQ(platform.runs.size(), static_cast<size_t>(kScripts) + 1);
      for (int i = 0; i < kScripts; ++i)
        EXPECT_EQ(ReadFile(N("data/s" + std::to_string(i) + ".lua")),
                  StandInChunk("plain " + std::to_string(i)));
    }
  }
}

TEST(CompilerProgramTest, WhatARealProgramSaysBecomesTheProblemOfTheFileToEdit) {
  const struct {
    const char* what;
    std::string program;
    std::string script;  // relative to source/
    std::string text;
    std::string problem;
    std::string data_after;  // what data/ holds there afterwards: the text, or nothing
  } cases[] = {
      {"stand-in, a name with blanks", STAND_IN_LUAC, "my maps/old town.lua", "x = FAIL",
       N("source/my maps/old town.lua") + ":1: '=' expected near `FAIL'\n  (compiled as " +
           N("data/my maps/old town.lua") + ")",
       "x = FAIL"},
      {"stand-in, no chunk", STAND_IN_LUAC, "c.lua", "NOCHUNK",
       N("source/c.lua") + ": the compiler left no Lua 5.0 chunk\n  (compiled as " +
           N("data/c.lua") + ")",
       ""},
      {"luac50, a name it cuts", OWN_LUAC, kDeep, "x = = 1",
       N("source/" + kDeep) + ":1: unexpected symbol near `='\n  (compiled as " +
           N("data/" + kDeep) + ")",
       "x = = 1"},
#ifndef _WIN32
      // Found out on the empty script it is tried on first: nothing is written.
      {"a program that fails silently", "/bin/false", "c.lua", "x = 1",
       "/bin/false: the compiler failed (exit code 1); nothing was compiled and data/ was left "
       "as it was",
       ""},
#endif
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    varnel::testing::Workspace workspace;
    workspace.Write("source/" + c.script, c.text);
    workspace.Write("source/good.lua", "y = 1");
    TestPlatform platform;
    platform.fake_processes = false;
    PackOptions options;
    options.compiler = c.program;
    PackResult result = RunPack(platform, LocalWorkspace(), options);

    std::vector<std::string> problems;
    for (const Problem& problem : result.problems)
      if (problem.file == N("source/" + c.script) || problem.file == c.program)
        problems.push_back(DescribeProblem(problem));
    EXPECT_EQ(problems, std::vector<std::string>{c.problem});
    EXPECT_EQ(ReadFile(N("data/" + c.script)), c.data_after);
    if (c.program != "/bin/false") {
      EXPECT_EQ(result.problems.size(), 1u);
      EXPECT_TRUE(IsChunk(ReadFile(N("data/good.lua"))));
    }
  }
}

TEST(ChooseCompilerTest, CommandLineThenEnvironmentThenBuiltInEachRelativeToTheStart) {
  varnel::testing::Workspace workspace;
  TestPlatform platform;
  platform.fake_processes = false;
  // A compiler lying about in the workspace is never picked up but on Windows.
  workspace.Write("luac", "#!/bin/sh\n");
  workspace.Write("luac.exe", "MZ");
  const std::string start = N("/start/");
  const struct {
    const char* named;
    std::optional<std::string> variable;
    std::string expected;
  } cases[] = {
      {"", std::nullopt,
       kNativeStyle == PathStyle::kWindows ? CurrentFolder() + "\\luac.exe" : ""},
      {"", N("tools/luac"), start + N("tools/luac")},
      {"", "", kNativeStyle == PathStyle::kWindows ? CurrentFolder() + "\\luac.exe" : ""},
      {"/opt/luac", N("tools/luac"), "/opt/luac"},
      {"mine", std::nullopt, start + "mine"},
      {"./mine", std::nullopt, start + "mine"},
      {"", N("/opt/luac"), N("/opt/luac")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.named) + " / " + c.variable.value_or("unset"));
    EXPECT_EQ(ChooseCompiler(platform, {c.named, c.variable, start, N("/nowhere/")}), c.expected);
  }
}

}  // namespace
}  // namespace varnel
