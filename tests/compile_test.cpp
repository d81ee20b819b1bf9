// The compile step: the built-in compiler against the compiler program, its
// worker threads, its writes, and which compiler a pack chooses.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <set>

#include "files.h"
#include "pack_internal.h"
#include "recording_display.h"
#include "test_platform.h"

namespace varnel {
namespace {

using namespace varnel::testing;

std::string D(const std::string& relative) { return Native("data/" + relative); }

// Every file of `folder` and below by its relative path, with its bytes.
std::map<std::string, std::string> TreeOf(const fs::path& folder) {
  std::map<std::string, std::string> out;
  for (auto& e : fs::recursive_directory_iterator(folder))
    if (!e.is_directory())
      out[fs::relative(e.path(), folder).generic_string()] = ReadFile(e.path().string());
  return out;
}

// The golden corpus, a script with an error and another version's chunk
// added, packed by the built-in
// compiler and by the luac50 program.
TEST(BuiltInCompilerTest, WritesWhatTheCompilerProgramWritesAndSaysWhatItSays) {
  struct Result {
    std::map<std::string, std::string> data;
    std::vector<std::tuple<std::string, std::string, std::string>> problems;
  };
  auto pack = [](const std::string& compiler) {
    Workspace workspace;
    fs::create_directory("source");
    for (auto& e : fs::directory_iterator(GOLDEN_DIR))
      if (e.path().extension() == ".lua")
        fs::copy_file(e.path(), fs::path("source") / e.path().filename());
    workspace.Write("source/maps/bad.lua", "x = = 1\n");
    workspace.Write("source/v51.lua", "\x1bLuaQ\x00 a chunk of another version");
    RecordingDisplay display;
    PackContext ctx{RealPlatform(), display, {.compiler = compiler, .jobs = 2}, {}};
    Project project;
    InitProject(ctx.platform, project, kProjectName, kDataFolder, kSourceFolder);
    PackProject(ctx, project);
    Result result{TreeOf("data"), {}};
    for (const Problem& p : ctx.problems) result.problems.emplace_back(p.path, p.message, p.source);
    return result;
  };
  const Result built_in = pack("");
  const Result program = pack(OWN_LUAC);

  ASSERT_GT(built_in.data.size(), 50u);
  EXPECT_EQ(built_in.problems, program.problems);
  for (const auto& [name, bytes] : program.data) {
    ASSERT_TRUE(built_in.data.count(name)) << name;
    EXPECT_TRUE(built_in.data.at(name) == bytes) << name << " differs";
  }
  EXPECT_EQ(built_in.data.size(), program.data.size());

  // A script with an error stays as it was and its problem is the
  // compiler's own line.
  EXPECT_EQ(built_in.data.at("maps/bad.lua"), "x = = 1\n");
  const auto bad = std::find_if(built_in.problems.begin(), built_in.problems.end(),
                                [](const auto& p) { return std::get<0>(p) == D("maps/bad.lua"); });
  ASSERT_NE(bad, built_in.problems.end());
  EXPECT_EQ(std::get<1>(*bad), "luac: " + D("maps/bad.lua") + ":1: unexpected symbol near `='");
  EXPECT_EQ(std::get<2>(*bad), Native("source/maps/bad.lua"));
  // Every script that compiled is a classic-layout chunk named by its path.
  const std::string chunk = built_in.data.at("cg_nil_and_registers.lua");
  EXPECT_EQ(chunk.substr(0, 9), std::string("\x1bLuaP\x01\x04\x04\x04", 9));
  EXPECT_NE(chunk.find("@" + D("cg_nil_and_registers.lua")), std::string::npos);
}

class BuiltInPackTest : public ::testing::Test {
 protected:
  BuiltInPackTest() {
    InitProject(platform, project, kProjectName, kDataFolder, kSourceFolder);
    platform.listing_order = 1;  // a list order the test can predict
  }
  static std::string Name(int i) { return "s" + std::to_string(100 + i) + ".lua"; }
  static void Data(const std::string& relative, const std::string& contents) {
    WriteFile(D(relative), contents);
  }

  Workspace workspace;
  TestPlatform platform;
  RecordingDisplay display;
  PackContext ctx{platform, display, {.compiler = "", .jobs = 3}, {}};
  Project project;
};

// Records, with each repaint, how many scripts a worker has begun to read.
class WatchingDisplay : public RecordingDisplay {
 public:
  explicit WatchingDisplay(TestPlatform& platform) : platform_(platform) {}
  void RepaintNow() override {
    RecordingDisplay::RepaintNow();
    reads_seen.push_back(platform_.whole_reads);
  }
  std::vector<size_t> reads_seen;

 private:
  TestPlatform& platform_;
};

TEST_F(BuiltInPackTest, ReportsAndProblemsComeInListOrderWhateverTheWorkersDo) {
  constexpr int kScripts = 40;
  std::vector<std::string> failing;
  for (int i = 0; i < kScripts; ++i) {
    const bool bad = i % 7 == 3;
    // Scripts of very different sizes finish out of order.
    std::string text = bad ? "x = = " + std::to_string(i) + "\n" : "x = 1\n";
    if (i % 5 == 0) text = std::string(20000, '\n') + text;
    Data(Name(i), text);
    if (bad) failing.push_back(D(Name(i)));
  }
  WatchingDisplay watching(platform);
  PackContext watched{platform, watching, ctx.options, {}};
  PackProject(watched, project);

  std::vector<std::string> expected_reports, reports, problem_paths;
  for (int i = 0; i < kScripts; ++i) expected_reports.push_back("Packing File: " + Name(i));
  for (size_t f = 0; f < watching.frames.size(); ++f) {
    const Frame& frame = watching.frames[f];
    if (frame.status.rfind("Packing File: ", 0) != 0) continue;
    reports.push_back(frame.status);
    // A few scripts per worker handed out ahead, never the whole list.
    EXPECT_LE(static_cast<size_t>(frame.position) - watching.reads_seen[f], 3u * 4u)
        << frame.status;
  }
  EXPECT_EQ(reports, expected_reports);
  for (const Problem& p : watched.problems) problem_paths.push_back(p.path);
  EXPECT_EQ(problem_paths, failing);
  EXPECT_EQ(watching.frames.back().status, "Done with 6 problems");
  for (int i = 0; i < kScripts; ++i) {
    const std::string text = ReadFile(D(Name(i)));
    const bool bad = std::find(failing.begin(), failing.end(), D(Name(i))) != failing.end();
    EXPECT_EQ(text.substr(0, 5) == kChunk, !bad) << Name(i);
  }
}

TEST_F(BuiltInPackTest, AWriteThatFailsLeavesTheScriptAndNothingElse) {
  Data("a.lua", "a = 1");
  Data("b.lua", "b = 2");
  Data("c.lua", "c = 3");
  platform.fail_writes.insert(D("b.lua"));
  PackProject(ctx, project);

  ASSERT_EQ(ctx.problems.size(), 1u);
  EXPECT_EQ(ctx.problems[0].path, D("b.lua"));
  EXPECT_EQ(ctx.problems[0].message, "WriteFile(" + D("b.lua") + "): injected failure");
  const auto tree = TreeOf("data");
  EXPECT_EQ(tree.size(), 3u);
  EXPECT_EQ(tree.at("b.lua"), "b = 2");
  EXPECT_EQ(tree.at("a.lua").substr(0, 5), kChunk);
  EXPECT_EQ(tree.at("c.lua").substr(0, 5), kChunk);
}

TEST_F(BuiltInPackTest, StaleOutputIsDeletedAndAnUnreadableScriptReported) {
  Data("maps/town.lua", "t = 1");
  Data("maps/luac.out", "stale");
  Data("held.lua", "h = 1");
  platform.fail_reads.insert(D("held.lua"));
  // Listed, then unreadable when its compile comes.
  std::vector<std::string> list = {D("held.lua"), D("maps/town.lua")};
  project.compile_list = list;
  CompileScripts(ctx, project);

  EXPECT_FALSE(Exists(D("maps/luac.out")));
  ASSERT_EQ(ctx.problems.size(), 1u);
  EXPECT_EQ(ctx.problems[0].message, "ReadFile(" + D("held.lua") + "): injected failure");
  EXPECT_EQ(ReadFile(D("held.lua")), "h = 1");
  EXPECT_EQ(ReadFile(D("maps/town.lua")).substr(0, 5), kChunk);
}

// Interrupts the pack as it reports a given status.
class InterruptingDisplay : public RecordingDisplay {
 public:
  void RepaintNow() override {
    RecordingDisplay::RepaintNow();
    if (now.status == at) interrupt = 2;
  }
  std::string at;
  std::atomic<int> interrupt{0};
};

TEST_F(BuiltInPackTest, AnInterruptStopsHandingOutAndFinishesWhatRuns) {
  for (const std::string compiler : {"", "luac"}) {  // built-in, a (faked) program
    SCOPED_TRACE(compiler.empty() ? "built-in" : "program");
    fs::remove_all("data");
    for (int i = 0; i < 30; ++i) Data(Name(i), "x = " + std::to_string(i) + "\n");
    InterruptingDisplay interrupting;
    interrupting.at = "Packing File: " + Name(4);
    PackContext interrupted{platform, interrupting, {.compiler = compiler, .jobs = 2}, {}};
    interrupted.options.interrupt = &interrupting.interrupt;
    PackProject(interrupted, project);

    EXPECT_TRUE(interrupted.problems.empty());
    EXPECT_EQ(interrupting.frames.back().status, "Interrupted");
    int reported = 0, compiled = 0;
    for (const Frame& frame : interrupting.frames)
      reported += frame.status.rfind("Packing File: ", 0) == 0;
    // Each script is its text or a whole chunk, and only ones handed out
    // were compiled; the walk left no temporary file.
    for (int i = 0; i < 30; ++i) {
      const std::string text = ReadFile(D(Name(i)));
      const bool chunk = text.substr(0, 5) == kChunk;
      compiled += chunk;
      if (!chunk) {
        EXPECT_EQ(text, "x = " + std::to_string(i) + "\n") << Name(i);
      }
      if (i >= reported) {
        EXPECT_FALSE(chunk) << Name(i);
      }
    }
    EXPECT_EQ(reported, 5);
    EXPECT_GE(compiled, 1);
    EXPECT_EQ(TreeOf("data").size(), 30u);
  }
}

TEST(DescribeProblemTest, ACompilersMessageNamesTheFileTheUserEdits) {
  const std::string data = D("maps/a.lua"), source = Native("source/maps/a.lua");
  const struct {
    const char* what;
    Problem problem;
    std::string expected;
  } cases[] = {
      {"mirrored", {data, "luac: " + data + ":3: `=' expected near `x'", source},
       source + ":3: `=' expected near `x'\n  (compiled as " + data + ")"},
      {"data only", {data, "luac: " + data + ":12: unexpected symbol near `='", ""},
       data + ":12: unexpected symbol near `='"},
      {"another program's name", {data, "stand_in_luac: " + data + ":1: oops", source},
       source + ":1: oops\n  (compiled as " + data + ")"},
      {"no program name", {data, data + ":7: oops", ""}, data + ":7: oops"},
      {"read from the source file", {data, "luac: " + source + ":2: oops", source},
       source + ":2: oops\n  (compiled as " + data + ")"},
      {"further lines indented", {data, "luac: " + data + ":1: oops\nmore\n", ""},
       data + ":1: oops\n  more\n  "},
      {"not a location", {data, "CopyFile(" + data + "): Permission denied", source},
       "CopyFile(" + data + "): Permission denied"},
      {"no line number", {data, "luac: cannot read " + data + ": gone", ""},
       "luac: cannot read " + data + ": gone"},
      {"another file", {data, "luac: x" + data + ":1: oops", ""}, "luac: x" + data + ":1: oops"},
      {"other output", {data, "Compile(" + data + "): the compiler left no Lua 5.0 chunk\nwarning", ""},
       "Compile(" + data + "): the compiler left no Lua 5.0 chunk\n  warning"},
  };
  for (const auto& c : cases) EXPECT_EQ(DescribeProblem(c.problem), c.expected) << c.what;
}

TEST(ChooseCompilerTest, CommandLineThenEnvironmentThenBuiltIn) {
  Workspace workspace;
  TestPlatform platform;
  platform.fake_processes = false;
  // A compiler lying about in the workspace is never picked up on Linux.
  workspace.Write("luac", "#!/bin/sh\n");
  workspace.Write("luac.exe", "MZ");
  const struct {
    const char* named;
    const char* variable;  // null: unset
    std::string expected;
  } cases[] = {
      {"", nullptr, kNativeStyle == PathStyle::kWindows ? "luac.exe" : ""},
      {"", "tools/luac", "tools/luac"},
      {"/opt/luac", "tools/luac", "/opt/luac"},
      {"mine", nullptr, "mine"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.named) + " / " + (c.variable ? c.variable : "unset"));
    ScopedEnv env("VARNEL_LUAC", c.variable ? c.variable : "");
    EXPECT_EQ(ChooseCompiler(platform, c.named), c.expected);
  }
}

}  // namespace
}  // namespace varnel
