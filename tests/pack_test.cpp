// The pack command on real temporary trees, through a platform wrapper that
// records what was done, injects failures and, unless told otherwise, stands
// in for compiler processes.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <set>

#include "files.h"
#include "pack_internal.h"
#include "recording_display.h"
#include "test_platform.h"

namespace varnel {
namespace {

using namespace varnel::testing;

class PackTest : public ::testing::Test {
 public:
  PackTest() {
    InitProject(platform, project, kProjectName, kDataFolder, kSourceFolder);
    ctx.options.compiler = "luac";
  }

  void Source(const std::string& relative, const std::string& contents = "x = 1") {
    WriteFile(Native("source/" + relative), contents);
  }
  void Data(const std::string& relative, const std::string& contents) {
    WriteFile(Native("data/" + relative), contents);
  }
  std::string DataFile(const std::string& relative) { return ReadFile(Native("data/" + relative)); }
  static std::string D(const std::string& relative) { return Native("data/" + relative); }

  // The files of the data tree, relative and sorted.
  std::set<std::string> DataTree() {
    std::set<std::string> out;
    for (auto& e : fs::recursive_directory_iterator("data"))
      out.insert(fs::relative(e.path(), "data").generic_string() + (e.is_directory() ? "/" : ""));
    return out;
  }
  // Every file of both trees with its contents.
  std::map<std::string, std::string> Trees() {
    std::map<std::string, std::string> out;
    for (const char* tree : {"source", "data"})
      for (auto& e : fs::recursive_directory_iterator(tree))
        out[e.path().generic_string()] = e.is_directory() ? "/" : ReadFile(e.path().string());
    return out;
  }
  std::vector<std::string> StartedFiles() {
    std::vector<std::string> out;
    for (auto& argv : platform.started) out.push_back(argv.back());
    return out;
  }

  Workspace workspace;
  TestPlatform platform;
  RecordingDisplay display;
  PackContext ctx{platform, display, {}, {}};
  Project project;
};

TEST_F(PackTest, InitProjectSetsTheFoldersAndMakesTheDataFolder) {
  EXPECT_TRUE(fs::is_directory("data"));
  EXPECT_EQ(project.name, "Local");
  EXPECT_EQ(project.data_dir, kDataFolder);
  EXPECT_EQ(project.source_dir, kSourceFolder);
}

TEST_F(PackTest, MirrorsOnlyExactLuaNamesAndSkipsDefaultIni) {
  for (const char* name : {"a.lua", "b.LUA", "c.txt", "Default_INI.lua", "sub/d.lua",
                           "sub/default_ini.lua"})
    Source(name);
  PackProject(ctx, project);

  EXPECT_EQ(DataTree(), (std::set<std::string>{"a.lua", "sub/", "sub/d.lua"}));
  ASSERT_GE(display.frames.size(), 4u);
  EXPECT_EQ(display.frames[0], (Frame{"Local", 4, 0, "Copying Source Files"}));
  // Phase 1 ends with two copies of four counted files.
  EXPECT_EQ(display.frames[2].position, 2);
  EXPECT_EQ(display.frames[2].maximum, 4);
  EXPECT_EQ(display.frames[3], (Frame{"Local", 2, 0, ""}));
  EXPECT_EQ(display.frames.back(), (Frame{"Local", 2, 2, "Finished"}));
  EXPECT_EQ(DataFile("a.lua"), kChunk + "x = 1");
  EXPECT_TRUE(ctx.problems.empty());
}

TEST_F(PackTest, WalkRulesForOddNamesAndEmptyFolders) {
  Source("old.lua/x.lua");     // a folder named like a script is walked
  Source(".lua");              // a file named just the extension is a script
  Source(".hidden/h.lua");
  Source("only-txt/t.txt");
  Source("only-ini/my_DEFAULT_ini.lua");
  fs::create_directories(Native("source/empty"));
  PackProject(ctx, project);

  EXPECT_EQ(DataTree(), (std::set<std::string>{".lua", ".hidden/", ".hidden/h.lua", "old.lua/",
                                              "old.lua/x.lua"}));
  EXPECT_EQ(display.frames[0].maximum, 4);
  EXPECT_EQ(display.frames.back().status, "Finished");
}

TEST_F(PackTest, CopyReportsNameTheFileAtHand) {
  Source("a/b/c.lua");
  PackProject(ctx, project);
  EXPECT_EQ(display.frames[1], (Frame{"Local", 1, 1, "Copying File: c.lua"}));
  EXPECT_EQ(platform.copies, std::vector<std::string>{D("a/b/c.lua")});
}

TEST_F(PackTest, DataOnlyFiles) {
  Data("extra.lua", "plain");                 // no source: compiled all the same
  Data("done.lua", kChunk + "old chunk");     // no source, compiled: left alone
  Data("ui/default_ini.lua", "settings");     // never mirrored, but listed
  Data("v51.lua", "\x1bLuaQ 5.1 chunk");      // another version's chunk is not ours
  Data("short.lua", "\x1bLu");                // too short to be a chunk
  Data("notes.txt", "text");
  Source("done2.lua", "fresh source");
  Data("done2.lua", kChunk + "stale chunk");  // has a source: copied over, compiled again
  PackProject(ctx, project);

  std::vector<std::string> started = StartedFiles();
  std::sort(started.begin(), started.end());
  EXPECT_EQ(started, (std::vector<std::string>{D("done2.lua"), D("extra.lua"), D("short.lua"),
                                               D("ui/default_ini.lua"), D("v51.lua")}));
  EXPECT_EQ(DataFile("done.lua"), kChunk + "old chunk");
  EXPECT_EQ(DataFile("done2.lua"), kChunk + "fresh source");
  EXPECT_EQ(DataFile("notes.txt"), "text");
}

TEST_F(PackTest, ListIsDepthFirstInListingOrder) {
  Data("a.lua", "a");
  Data("sub/b.lua", "b");
  Data("sub/deeper/c.lua", "c");
  Data("z.lua", "z");
  // The walk keeps whatever order the listings yield; two opposite orders
  // show any sorting or breadth-first walking of its own.
  const struct {
    int order;
    std::vector<std::string> expected;
  } cases[] = {
      {1, {D("a.lua"), D("sub/b.lua"), D("sub/deeper/c.lua"), D("z.lua")}},
      {-1, {D("z.lua"), D("sub/deeper/c.lua"), D("sub/b.lua"), D("a.lua")}},
  };
  for (const auto& c : cases) {
    platform.listing_order = c.order;
    Project copy = project;
    CollectScripts(ctx, copy, copy.data_dir);
    EXPECT_EQ(copy.compile_list, c.expected) << "order " << c.order;
  }
}

TEST_F(PackTest, NothingToDo) {
  // No source folder and a data folder holding only "." and "..".
  PackProject(ctx, project);
  EXPECT_EQ(display.frames, (std::vector<Frame>{{"Local", 0, 0, "Copying Source Files"},
                                                {"Local", 0, 0, ""}}));
  EXPECT_TRUE(platform.events.empty());
  EXPECT_TRUE(ctx.problems.empty());
}

TEST_F(PackTest, EachScriptIsReportedThenItsStaleOutputDeletedThenCompiled) {
  Data("maps/town.lua", "t");
  Data("maps/luac.out", "stale");
  Data("other/luac.out", "not beside a listed script");
  Data("other/done.lua", kChunk);
  ctx.options.jobs = 1;
  PackProject(ctx, project);

  EXPECT_EQ(platform.events, (std::vector<std::string>{"delete " + D("maps/luac.out"),
                                                        "start " + D("maps/town.lua"),
                                                        "end " + D("maps/town.lua")}));
  EXPECT_EQ(platform.started[0],
            (std::vector<std::string>{"luac", "-o", D("maps/town.lua"), D("maps/town.lua")}));
  EXPECT_FALSE(Exists(D("maps/luac.out")));
  EXPECT_TRUE(Exists(D("other/luac.out")));
  EXPECT_EQ(display.Statuses(), (std::vector<std::string>{"Copying Source Files", "",
                                                          "Packing File: town.lua", "Finished"}));
}

TEST_F(PackTest, CompilersRunAtMostJobsAtOnceAndAllAreAwaited) {
  for (int jobs : {1, 2, 5}) {
    platform.Reset();
    display = RecordingDisplay();
    for (int i = 0; i < 7; ++i) Data("s" + std::to_string(i) + ".lua", "plain");
    ctx.options.jobs = jobs;
    PackProject(ctx, project);

    EXPECT_EQ(platform.most_running, static_cast<size_t>(jobs));
    EXPECT_TRUE(platform.running.empty());
    std::vector<int32_t> positions;
    for (const Frame& f : display.frames)
      if (f.status.rfind("Packing File: ", 0) == 0) positions.push_back(f.position);
    EXPECT_EQ(positions, (std::vector<int32_t>{1, 2, 3, 4, 5, 6, 7}));
    EXPECT_EQ(display.frames.back(), (Frame{"Local", 7, 7, "Finished"}));
    for (int i = 0; i < 7; ++i) EXPECT_EQ(DataFile("s" + std::to_string(i) + ".lua"), kChunk + "plain");
  }
}

TEST_F(PackTest, EveryKindOfProblemIsCollectedAndFinishedIsNotShown) {
  struct Case {
    const char* what;
    std::function<void(PackTest&)> arrange;
    std::string problem_path;
    std::string message_part;
    bool others_compiled = true;
  };
  const Case cases[] = {
      {"copy fails", [](PackTest& t) { t.Source("a.lua"); t.platform.fail_copies.insert(D("a.lua")); },
       D("a.lua"), "injected failure"},
      {"compiler fails", [](PackTest& t) { t.Data("bad.lua", "x = FAIL"); },
       D("bad.lua"), "near `FAIL'"},
      {"no chunk written", [](PackTest& t) { t.Data("odd.lua", "NOCHUNK"); },
       D("odd.lua"), "no Lua 5.0 chunk"},
      {"data file unreadable", [](PackTest& t) { t.Data("held.lua", "x"); t.platform.fail_reads.insert(D("held.lua")); },
       D("held.lua"), "injected failure"},
      {"compiler not started", [](PackTest& t) { t.Data("s.lua", "x"); t.platform.fail_starts.insert(D("s.lua")); },
       D("s.lua"), "injected failure"},
      {"no compiler at all", [](PackTest& t) { t.Data("s.lua", "x"); t.ctx.options.compiler = "missing-luac"; },
       "missing-luac", "no compiler program there", false},
      {"folder unreadable", [](PackTest& t) { t.Data("locked/s.lua", "x"); t.platform.fail_lists.insert(D("locked/")); },
       D("locked/"), "injected failure"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all("data");
    fs::remove_all("source");
    fs::create_directory("data");
    platform.Reset();
    display = RecordingDisplay();
    ctx.problems.clear();
    ctx.options.compiler = "luac";
    Data("good.lua", "fine");
    c.arrange(*this);
    PackProject(ctx, project);

    ASSERT_EQ(ctx.problems.size(), 1u);
    EXPECT_EQ(ctx.problems[0].path, c.problem_path);
    EXPECT_NE(ctx.problems[0].message.find(c.message_part), std::string::npos)
        << ctx.problems[0].message;
    EXPECT_EQ(display.frames.back().status, "Done with 1 problem");
    EXPECT_EQ(DataFile("good.lua").substr(0, 5), c.others_compiled ? kChunk : "fine");
  }
}

TEST_F(PackTest, ACopyThatFailsStillCountsOnTheBar) {
  Source("a.lua");
  Source("b.lua");
  platform.fail_copies.insert(D("a.lua"));
  platform.fail_copies.insert(D("b.lua"));
  PackProject(ctx, project);
  EXPECT_EQ(display.frames[2].position, 2);
  EXPECT_EQ(ctx.problems.size(), 2u);
  EXPECT_EQ(display.frames.back().status, "Done with 2 problems");
}

TEST_F(PackTest, TwoPacksInARowCopyAndCompileAgain) {
  Source("a.lua", "one");
  Data("b.lua", kChunk + "compiled, no source");
  const Project before = project;
  PackProject(ctx, project);
  PackProject(ctx, project);
  EXPECT_EQ(platform.copies, (std::vector<std::string>{D("a.lua"), D("a.lua")}));
  EXPECT_EQ(StartedFiles(), (std::vector<std::string>{D("a.lua"), D("a.lua")}));
  EXPECT_TRUE(project.compile_list.empty());
  EXPECT_EQ(project.name, before.name);
}

#ifndef _WIN32
TEST_F(PackTest, ALinkLoopIsWalkedOnce) {
  Data("a/x.lua", "x");
  fs::create_directory_symlink(fs::absolute("data"), Native("data/a/up"));
  Source("s/y.lua");
  fs::create_directory_symlink(fs::absolute("source"), Native("source/s/again"));
  PackProject(ctx, project);
  std::vector<std::string> started = StartedFiles();
  std::sort(started.begin(), started.end());
  EXPECT_EQ(started, (std::vector<std::string>{D("a/x.lua"), D("s/y.lua")}));
  EXPECT_EQ(display.frames[0].maximum, 1);
}
#endif

#ifndef _WIN32
// Opening a fifo for reading would wait for a writer forever; a socket
// cannot be opened at all. Either is reported and the pack goes on.
TEST_F(PackTest, SpecialFilesAreReportedAndTheRestIsPacked) {
  const struct {
    const char* what;
    std::string path;
    bool socket;
    std::vector<std::string> messages;
  } cases[] = {
      {"fifo in source", "source/pipe.lua", false,
       {"CopyFile(source/pipe.lua): not a regular file"}},
      {"socket in source", "source/sub/sock.lua", true,
       {"CopyFile(source/sub/sock.lua): not a regular file"}},
      {"fifo in data", "data/pipe.lua", false,
       {"ReadFileHead(data/pipe.lua): not a regular file"}},
      {"socket in data", "data/sub/sock.lua", true,
       {"ReadFileHead(data/sub/sock.lua): not a regular file"}},
      {"fifo in data where a source is copied to", "data/good2.lua", false,
       {"CopyFile(data/good2.lua): not a regular file",
        "ReadFileHead(data/good2.lua): not a regular file"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all("data");
    fs::remove_all("source");
    fs::create_directory("data");
    platform.Reset();
    ctx.problems.clear();
    Source("good.lua");
    Source("good2.lua");
    ASSERT_EQ(MakeSpecialFile(c.path, c.socket), "");
    PackProject(ctx, project);

    std::vector<std::string> messages;
    for (const Problem& p : ctx.problems) messages.push_back(p.message);
    EXPECT_EQ(messages, c.messages);
    EXPECT_EQ(DataFile("good.lua"), kChunk + "x = 1");
    EXPECT_EQ(fs::status(c.path).type(), c.socket ? fs::file_type::socket : fs::file_type::fifo);
  }
}

TEST_F(PackTest, ALinkToAFileIsFollowedAndALinkToAFifoIsNot) {
  WriteFile("elsewhere/real.lua", "x = 2");
  ASSERT_EQ(MakeSpecialFile("elsewhere/pipe.lua", false), "");
  fs::create_directories("source");
  fs::create_symlink(fs::absolute("elsewhere/real.lua"), "source/real.lua");
  fs::create_symlink(fs::absolute("elsewhere/pipe.lua"), "source/pipe.lua");
  PackProject(ctx, project);
  EXPECT_EQ(DataFile("real.lua"), kChunk + "x = 2");
  ASSERT_EQ(ctx.problems.size(), 1u);
  EXPECT_EQ(ctx.problems[0].message, "CopyFile(source/pipe.lua): not a regular file");
}
#endif

// The lock is on the data folder; while anything else holds it, a pack reads
// and writes nothing.
TEST_F(PackTest, APackWhileAnotherHoldsTheWorkspaceTouchesNothing) {
  Source("a.lua", "new");
  Data("a.lua", "old");
  Data("maps/luac.out", "stale");
  Data("maps/b.lua", "plain");
  const auto before = Trees();
  std::unique_ptr<FolderLock> other;
  bool busy = false;
  std::string err;
  ASSERT_TRUE(RealPlatform().LockFolder(kDataFolder, &other, &busy, &err)) << err;
  PackProject(ctx, project);

  EXPECT_EQ(Trees(), before);
  EXPECT_TRUE(platform.copies.empty());
  EXPECT_TRUE(platform.events.empty());
  ASSERT_EQ(ctx.problems.size(), 1u);
  const std::string& message = ctx.problems[0].message;
  EXPECT_EQ(message.substr(0, message.find('\n')),
            "PackProject(" + D("") + "): another pack of this workspace is running");
  EXPECT_NE(message.find(fs::current_path().filename().string()), std::string::npos) << message;
  EXPECT_EQ(display.frames.back().status, "Done with 1 problem");

  other.reset();
  ctx.problems.clear();
  PackProject(ctx, project);
  EXPECT_TRUE(ctx.problems.empty()) << DescribeProblems(ctx.problems);
  EXPECT_EQ(DataFile("a.lua"), kChunk + "new");
  EXPECT_EQ(DataFile("maps/b.lua"), kChunk + "plain");
}

TEST_F(PackTest, RealCompilerProcesses) {
  platform.fake_processes = false;
  ctx.options.compiler = STAND_IN_LUAC;
  ctx.options.jobs = 2;
  Source("a.lua", "a");
  Source("my maps/old town.lua", "b");
  Source("c.lua", "x = FAIL");
  PackProject(ctx, project);
  EXPECT_EQ(DataFile("a.lua"), kChunk + "a");
  EXPECT_EQ(DataFile("my maps/old town.lua"), kChunk + "b");
  EXPECT_EQ(DataFile("c.lua"), "x = FAIL");
  ASSERT_EQ(ctx.problems.size(), 1u);
  EXPECT_EQ(ctx.problems[0].path, D("c.lua"));
  // The compiler's own words, as it printed them.
  EXPECT_EQ(ctx.problems[0].message,
            "stand_in_luac: " + D("c.lua") + ":1: '=' expected near `FAIL'");
}

}  // namespace
}  // namespace varnel
