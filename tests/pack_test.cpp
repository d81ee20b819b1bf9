// Packs on real temporary trees, through the host's platform wrapped to
// record what was done and inject failures: the walk's rules for odd names,
// links and special files, what a second pack leaves alone, failures, the
// workspace's lock and interrupts.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <set>

#include "stand_in_chunk.h"
#include "console.h"
#include "files.h"
#include "pack.h"
#include "test_platform.h"

namespace varnel {
namespace {

using namespace varnel::testing;

std::string N(const std::string& path) { return Native(path); }

std::string Utf8(const fs::path& path) {
  std::u8string text = path.generic_u8string();
  return std::string(text.begin(), text.end());
}

bool IsChunk(const std::string& bytes) { return bytes.rfind(kChunk, 0) == 0; }

class PackTest : public ::testing::Test {
 public:
  void Source(const std::string& relative, const std::string& text = "x = 1") {
    WriteFile(N("source/" + relative), text);
  }
  void Data(const std::string& relative, const std::string& bytes) {
    WriteFile(N("data/" + relative), bytes);
  }
  std::string DataFile(const std::string& relative) {
    return testing::ReadFile(N("data/" + relative));
  }

  PackResult Run(const std::string& compiler = {}) {
    options.compiler = compiler;
    return RunPack(platform, LocalWorkspace(), options);
  }
  static std::vector<std::string> Described(const PackResult& result) {
    std::vector<std::string> out;
    for (const Problem& problem : result.problems) out.push_back(DescribeProblem(problem));
    return out;
  }

  // Starts again from empty trees, with nothing injected or recorded.
  void Clear() {
    for (const char* tree : {"data", "source"}) {
      // Windows deletes no read-only file.
      if (fs::exists(tree))
        for (auto& e : fs::recursive_directory_iterator(tree))
          if (!fs::is_symlink(e.symlink_status()))
            fs::permissions(e.path(), fs::perms::owner_write, fs::perm_options::add);
      fs::remove_all(tree);
    }
    platform.Reset();
    platform.throw_failures = false;
    platform.fake_processes = true;
    options = PackOptions();
  }

  // Every entry of both trees, '/'-separated, with its bytes: "/" for a
  // folder, "->" and the target for a link, "special" for anything else.
  static std::map<std::string, std::string> Trees() {
    std::map<std::string, std::string> out;
    for (const char* tree : {"source", "data"}) {
      if (!fs::exists(tree)) continue;
      for (auto& e : fs::recursive_directory_iterator(tree)) {
        const fs::file_status status = e.symlink_status();
        std::string& entry = out[Utf8(e.path())];
        if (fs::is_symlink(status))
          entry = "-> " + Utf8(fs::read_symlink(e.path()));
        else if (fs::is_directory(status))
          entry = "/";
        else if (fs::is_regular_file(status))
          entry = testing::ReadFile(Utf8(e.path()));
        else
          entry = "special";
      }
    }
    return out;
  }
  // The entries of the data tree, relative, folders ending in '/'.
  static std::set<std::string> DataTree() {
    std::set<std::string> out;
    for (const auto& [path, bytes] : Trees())
      if (path.rfind("data/", 0) == 0) out.insert(path.substr(5) + (bytes == "/" ? "/" : ""));
    return out;
  }
  // Temporary files of an atomic write left anywhere in the workspace.
  static std::vector<std::string> TemporaryFiles() {
    std::vector<std::string> out;
    for (auto& e : fs::recursive_directory_iterator("."))
      if (Utf8(e.path().filename()).find(".varnel-tmp-") != std::string::npos)
        out.push_back(Utf8(e.path()));
    return out;
  }
  // The scripts a compiler program was run on, in order; the run that tries
  // the program on an empty script before anything is written is left out.
  std::vector<std::string> RunTargets() const {
    std::vector<std::string> out;
    for (const auto& argv : platform.runs)
      if (argv.back().find("varnel-probe") == std::string::npos) out.push_back(argv.back());
    return out;
  }
  // `list` without what concerns the compiler program's scratch tree.
  static std::vector<std::string> OutsideScratch(const std::vector<std::string>& list) {
    std::vector<std::string> out;
    for (const std::string& entry : list)
      if (entry.find(".varnel-scratch") == std::string::npos &&
          entry.find("varnel-probe") == std::string::npos)
        out.push_back(entry);
    return out;
  }

  varnel::testing::Workspace workspace;
  TestPlatform platform;
  PackOptions options;
};

// The compilers a test runs through: the built-in one, and real programs.
struct Route {
  const char* name;
  std::string compiler;
  bool real_processes;
};
const Route kRoutes[] = {
    {"built-in", "", false},
    {"stand-in program", STAND_IN_LUAC, true},
    {"luac50", OWN_LUAC, true},
};

TEST_F(PackTest, WalkRulesForOddNamesOnEveryRoute) {
  std::vector<std::string> scripts = {
      "a.lua",
      "sub/d.lua",
      "old.lua/x.lua",  // a folder named like a script is walked
      ".lua",           // a name that is all extension is a script
      ".hidden/h.lua",
      "with space/my file.lua",
#ifndef _WIN32
      "caf\xc3\xa9/\xe6\x97\xa5\xe6\x9c\xac.lua",
      "new\nline.lua",
      "latin1-\xe9.lua",  // not UTF-8: the bytes as the file system has them
      "back\\slash.lua",
#endif
  };
  // Left out for an extension that is .lua in another case; counted.
  const std::vector<std::string> wrong_case = {"b.LUA", "e.Lua", "sub/f.lUa", "more/DEFAULT_INI.LUA"};
  const std::vector<std::string> ignored = {
      "c.txt", "x.lua.bak", "Default_INI.lua", "only-ini/my_DEFAULT_ini.lua", "only-txt/t.txt",
      "g.luac", "lua",
  };
  for (const Route& route : kRoutes) {
    SCOPED_TRACE(route.name);
    Clear();
    std::vector<std::string> mirrored = scripts;
#ifdef _WIN32
    // The test's compiler programs take their arguments in the ANSI code
    // page: only the built-in route sees names beyond it.
    if (route.compiler.empty()) mirrored.push_back("caf\xc3\xa9/\xe6\x97\xa5\xe6\x9c\xac.lua");
#endif
    for (const std::string& name : mirrored) Source(name);
    for (const std::string& name : ignored) Source(name);
    for (const std::string& name : wrong_case) Source(name);
    fs::create_directories(N("source/empty"));
    platform.fake_processes = !route.real_processes;
    options.jobs = 2;
    PackResult result = Run(route.compiler);

    EXPECT_TRUE(result.problems.empty()) << ::testing::PrintToString(Described(result));
    EXPECT_EQ(result.scripts, static_cast<int32_t>(mirrored.size()));
    EXPECT_EQ(result.left_out, static_cast<int32_t>(wrong_case.size()));
    std::set<std::string> expected;
    for (const std::string& name : mirrored) {
      expected.insert(name);
      for (size_t slash = name.find('/'); slash != std::string::npos;
           slash = name.find('/', slash + 1))
        expected.insert(name.substr(0, slash + 1));
      EXPECT_TRUE(IsChunk(DataFile(name))) << name;
    }
    EXPECT_EQ(DataTree(), expected);
  }
}

TEST_F(PackTest, AProgramCompilesTheDataTreesOwnTextAndLeavesItsChunks) {
  Data("extra.lua", "plain");                 // no source: compiled all the same
  Data("done.lua", StandInChunk("old chunk"));     // no source, compiled: left alone
  Data("ui/default_ini.lua", "settings");     // a settings name only keeps source/'s out
  Data("v51.lua", "\x1bLuaQ 5.1 chunk");      // another version's chunk is not ours
  Data("short.lua", "\x1bLu");                // too short to be a chunk
  Data("notes.txt", "text");
  Source("done2.lua", "fresh source");
  Data("done2.lua", StandInChunk("stale chunk"));  // has a source: copied over, compiled again
  PackResult result = Run("luac");

  EXPECT_TRUE(result.problems.empty()) << ::testing::PrintToString(Described(result));
  std::vector<std::string> compiled = RunTargets();
  std::sort(compiled.begin(), compiled.end());
  EXPECT_EQ(compiled, (std::vector<std::string>{N("data/done2.lua"), N("data/extra.lua"),
                                                 N("data/short.lua"), N("data/ui/default_ini.lua"),
                                                 N("data/v51.lua")}));
  EXPECT_EQ(DataFile("done.lua"), StandInChunk("old chunk"));
  EXPECT_EQ(DataFile("done2.lua"), StandInChunk("fresh source"));
  EXPECT_EQ(DataFile("ui/default_ini.lua"), StandInChunk("settings"));
  EXPECT_EQ(DataFile("notes.txt"), "text");
}

TEST_F(PackTest, ScriptsAreHandedOutDepthFirstInListingOrder) {
  // The walk keeps whatever order the listings yield; two opposite orders
  // show any sorting or breadth-first walking of its own.
  Source("a.lua");
  Source("sub/b.lua");
  Source("sub/deeper/c.lua");
  Source("z.lua");
  const struct {
    int order;
    std::vector<std::string> expected;
  } cases[] = {
      {1, {"a.lua", "sub/b.lua", "sub/deeper/c.lua", "z.lua", "only.lua"}},
      {-1, {"z.lua", "sub/deeper/c.lua", "sub/b.lua", "a.lua", "only.lua"}},
  };
  for (const auto& c : cases) {
    Data("only.lua", "y = 1");  // text again for each pack
    platform.Reset();
    platform.listing_order = c.order;
    options.jobs = 1;
    Run("luac");
    std::vector<std::string> expected;
    for (const std::string& name : c.expected) expected.push_back(N("data/" + name));
    EXPECT_EQ(RunTargets(), expected) << "order " << c.order;
  }
}

TEST_F(PackTest, StaleCompilerOutputIsDeletedBeforeTheScriptBesideItIsCompiled) {
  for (const char* compiler : {"", "luac"}) {
    SCOPED_TRACE(*compiler ? "program" : "built-in");
    Clear();
    fs::create_directories("source");
    Data("maps/town.lua", "t = 1");
    Data("maps/luac.out", "stale");
    Data("other/luac.out", "beside no script that is compiled");
    Data("other/done.lua", kChunk);
    options.jobs = 1;
    PackResult result = Run(compiler);

    EXPECT_TRUE(result.problems.empty()) << ::testing::PrintToString(Described(result));
    EXPECT_EQ(OutsideScratch(platform.removes), std::vector<std::string>{N("data/maps/luac.out")});
    if (*compiler) {
      EXPECT_EQ(OutsideScratch(platform.events), (std::vector<std::string>{"delete " + N("data/maps/luac.out"),
                                                            "run " + N("data/maps/town.lua"),
                                                            "end " + N("data/maps/town.lua")}));
    }
    EXPECT_FALSE(Exists(N("data/maps/luac.out")));
    EXPECT_TRUE(Exists(N("data/other/luac.out")));
    EXPECT_TRUE(IsChunk(DataFile("maps/town.lua")));
  }
}

#ifndef _WIN32
// What identifies a file's contents on disk: a write, even of the same bytes,
// makes a new inode (or at least a new modification time); a file made and
// removed in a folder changes the folder's.
struct Stamp {
  ino_t inode;
  long long mtime_ns;
  bool operator==(const Stamp&) const = default;
};
void PrintTo(const Stamp& stamp, std::ostream* out) {
  *out << "inode " << stamp.inode << " mtime " << stamp.mtime_ns;
}
std::map<std::string, Stamp> Stamps() {
  std::map<std::string, Stamp> out;
  for (const char* tree : {"source", "data"}) {
    out[tree];
    for (auto& e : fs::recursive_directory_iterator(tree)) out[e.path().string()];
  }
  for (auto& [path, stamp] : out) {
    struct stat st {};
    EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
    stamp = {st.st_ino, st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec};
  }
  return out;
}

TEST_F(PackTest, ASecondPackWithNothingChangedLeavesEveryFileAndFolderAlone) {
  Source("a.lua", "x = 1");
  Source("maps/town.lua", "y = 2");
  Source("maps/bad.lua", "x = ");  // does not compile: data/ holds its text
  Source("pre.lua", StandInChunk("already compiled"));
  Data("only.lua", "z = 3");
  Data("deep/er/chunk.lua", StandInChunk("data's own"));
  Data("notes.txt", "not a script");
  PackResult first = Run();
  ASSERT_EQ(first.problems.size(), 1u) << ::testing::PrintToString(Described(first));
  ASSERT_EQ(first.written, 5);
  const auto before = Stamps();
  const auto contents = Trees();
  platform.Reset();

  PackResult second = Run();

  EXPECT_EQ(Described(second), Described(first));  // problems are reported on every pack
  EXPECT_EQ(second.written, 0);
  // The first pack compiled data/only.lua, so the second no longer weighs
  // the globals it assigned against the other scripts' reads: the record
  // alone says so. From then on nothing is written at all.
  EXPECT_EQ(platform.writes, std::vector<std::string>{".varnel-record"});
  EXPECT_EQ(Stamps(), before);
  EXPECT_EQ(Trees(), contents);
  platform.Reset();
  const auto record = fs::last_write_time(".varnel-record");
  PackResult third = Run();
  EXPECT_EQ(Described(third), Described(first));
  EXPECT_EQ(third.written, 0);
  EXPECT_TRUE(platform.writes.empty()) << ::testing::PrintToString(platform.writes);
  EXPECT_EQ(Stamps(), before);
  EXPECT_EQ(fs::last_write_time(".varnel-record"), record);
}
#endif

// A pack reads its record while it walks the trees. One removed (or
// replaced) after it was read and before the pack goes on is not used: the
// pack compiles what the record would have let it skip.
class RecordRemovedDuringTheWalk : public TestPlatform {
 public:
  Result<std::string> ReadFile(const std::string& path, size_t limit) override {
    Result<std::string> read = TestPlatform::ReadFile(path, limit);
    if (path == ".varnel-record") {
      std::lock_guard<std::mutex> lock(record_mutex_);
      record_read_ = true;
      record_read_changed_.notify_all();
    }
    return read;
  }
  Result<FolderListing> ListFolder(const std::string& folder) override {
    if (remove && !removed) {
      std::unique_lock<std::mutex> lock(record_mutex_);
      removed = record_read_changed_.wait_for(lock, kDeadline, [this] { return record_read_; }) &&
                base_.RemoveFile(".varnel-record").ok();
    }
    return TestPlatform::ListFolder(folder);
  }
  bool remove = false;
  bool removed = false;

 private:
  std::mutex record_mutex_;
  std::condition_variable record_read_changed_;
  bool record_read_ = false;
};

TEST_F(PackTest, ARecordRemovedWhileTheTreesAreWalkedIsNotUsed) {
  Source("a.lua", "x = 1");
  Source("maps/b.lua", "y = 2");
  for (bool remove : {false, true}) {
    SCOPED_TRACE(remove ? "removed" : "left alone");
    ASSERT_TRUE(Run().problems.empty());
    RecordRemovedDuringTheWalk walk;
    walk.remove = remove;
    PackResult result = RunPack(walk, LocalWorkspace(), options);
    EXPECT_TRUE(result.problems.empty()) << ::testing::PrintToString(Described(result));
    EXPECT_EQ(walk.removed, remove);
    EXPECT_EQ(result.skipped, remove ? 0 : 2);
  }
}

TEST_F(PackTest, FailuresAreProblemsAndLeaveTheFileAsItWas) {
  const std::string program = CurrentFolder() + kNativeSeparator + "luac";
  struct Case {
    const char* what;
    const char* compiler;
    std::function<void(PackTest&)> arrange;
    std::vector<std::string> problems;
    std::string b_after;         // data/b.lua afterwards; empty: none there
    bool b_compiled = false;     // whether the program was run on data/b.lua
  };
  const Case cases[] = {
      {"write fails", "",
       [](PackTest& t) { t.platform.fail_writes.insert(N("data/b.lua")); },
       {N("data/b.lua") + ": injected failure, not written"}, "old"},
      {"read-only data file", "",
       [](PackTest&) {
         fs::permissions(N("data/b.lua"), fs::perms::owner_write | fs::perms::group_write |
                                              fs::perms::others_write,
                         fs::perm_options::remove);
       },
       {N("data/b.lua") + ": the file is read-only, not written"}, "old"},
      {"read throws", "",
       [](PackTest& t) {
         t.platform.throw_failures = true;
         t.platform.fail_reads.insert(N("source/b.lua"));
       },
       {N("source/b.lua") + ": unexpected failure: " + N("source/b.lua") + ": injected failure"},
       "old"},
      // The program compiles a scratch copy; its chunk then cannot land.
      {"chunk not written", "luac",
       [](PackTest& t) { t.platform.fail_writes.insert(N("data/b.lua")); },
       {N("data/b.lua") + ": injected failure, not written"}, "old", true},
      {"read-only data file, program", "luac",
       [](PackTest&) {
         fs::permissions(N("data/b.lua"), fs::perms::owner_write | fs::perms::group_write |
                                              fs::perms::others_write,
                         fs::perm_options::remove);
       },
       {N("data/b.lua") + ": the file is read-only, not written"}, "old", true},
      {"compiler fails", "luac",
       [](PackTest& t) { t.Source("b.lua", "x = FAIL"); },
       {N("source/b.lua") + ":1: '=' expected near `FAIL'\n  (compiled as " + N("data/b.lua") +
        ")"},
       "x = FAIL", true},
      {"no chunk written", "luac",
       [](PackTest& t) { t.Source("b.lua", "NOCHUNK"); },
       {N("source/b.lua") + ": the compiler left no Lua 5.0 chunk\n  (compiled as " +
        N("data/b.lua") + ")"},
       "old", true},
      // A program that fails on its own account leaves data/ as it was.
      {"compiler not started", "luac",
       [](PackTest& t) { t.platform.fail_runs.insert(N("data/b.lua")); },
       {N("source/b.lua") + ": cannot start the compiler " + program +
        ": injected failure\n  (compiled as " + N("data/b.lua") + ")"},
       "old"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Clear();
    Source("a.lua", "a = 1");
    Source("b.lua", "b = 2");
    Data("b.lua", "old");
    c.arrange(*this);
    PackResult result = Run(c.compiler);

    EXPECT_EQ(Described(result), c.problems);
    EXPECT_TRUE(IsChunk(DataFile("a.lua")));
    EXPECT_EQ(DataFile("b.lua"), c.b_after);
    const std::vector<std::string> runs = RunTargets();
    EXPECT_EQ(std::count(runs.begin(), runs.end(), N("data/b.lua")),
              *c.compiler && c.b_compiled ? 1 : 0);
    EXPECT_TRUE(TemporaryFiles().empty()) << ::testing::PrintToString(TemporaryFiles());
  }
}

// A file the user made read-only is theirs: no route writes it, not even a
// compiler program that, run by an administrator, could.
TEST_F(PackTest, AReadOnlyScriptOfTheDataTreeIsLeftAsItWas) {
  for (const Route& route : kRoutes) {
    SCOPED_TRACE(route.name);
    Clear();
    fs::create_directories("source");
    Data("ro.lua", "y = 1");
    fs::permissions(N("data/ro.lua"),
                    fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
    platform.fake_processes = !route.real_processes;
    PackResult result = Run(route.compiler);

    EXPECT_EQ(Described(result),
              std::vector<std::string>{N("data/ro.lua") + ": the file is read-only, not written"});
    EXPECT_EQ(DataFile("ro.lua"), "y = 1");
    EXPECT_TRUE(TemporaryFiles().empty()) << ::testing::PrintToString(TemporaryFiles());
  }
}

#ifndef _WIN32
TEST_F(PackTest, LinksToFoldersAreFollowedButALoopIsWalkedOnce) {
  Data("a/x.lua", "x = 1");
  fs::create_directory_symlink(fs::absolute("data"), N("data/a/up"));
  Source("s/y.lua");
  fs::create_directory_symlink(fs::absolute("source"), N("source/s/again"));
  WriteFile("elsewhere/lib/lib.lua", "l = 1");
  fs::create_directory_symlink(fs::absolute("elsewhere/lib"), N("source/shared"));
  PackResult result = Run();

  EXPECT_TRUE(result.problems.empty()) << ::testing::PrintToString(Described(result));
  EXPECT_EQ(result.scripts, 3);
  EXPECT_EQ(DataTree(), (std::set<std::string>{"a/", "a/x.lua", "a/up", "s/", "s/y.lua",
                                              "shared/", "shared/lib.lua"}));
  for (const char* script : {"a/x.lua", "s/y.lua", "shared/lib.lua"})
    EXPECT_TRUE(IsChunk(DataFile(script))) << script;
}

// Opening a fifo for reading would wait for a writer forever; a socket
// cannot be opened at all. Either is reported, left as it is, and the pack
// goes on, on either route.
TEST_F(PackTest, SpecialFilesAreReportedAndTheRestIsPacked) {
  const struct {
    const char* what;
    std::string path;
    bool socket;
    std::string problem;
  } cases[] = {
      {"fifo in source", "source/pipe.lua", false,
       "source/pipe.lua: not a regular file, not copied"},
      {"socket in source", "source/sub/sock.lua", true,
       "source/sub/sock.lua: not a regular file, not copied"},
      {"fifo in data", "data/pipe.lua", false, "data/pipe.lua: not a regular file, not compiled"},
      {"socket in data", "data/sub/sock.lua", true,
       "data/sub/sock.lua: not a regular file, not compiled"},
      {"fifo in data where a source is mirrored to", "data/good2.lua", false,
       "data/good2.lua: not a regular file, not written"},
  };
  for (const char* compiler : {"", "luac"}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (*compiler ? ", program" : ", built-in"));
      Clear();
      Source("good.lua");
      Source("good2.lua");
      fs::create_directories("data");
      ASSERT_EQ(MakeSpecialFile(c.path, c.socket), "");
      PackResult result = Run(compiler);

      EXPECT_EQ(Described(result), std::vector<std::string>{c.problem});
      EXPECT_TRUE(IsChunk(DataFile("good.lua")));
      EXPECT_EQ(fs::symlink_status(c.path).type(),
                c.socket ? fs::file_type::socket : fs::file_type::fifo);
    }
  }
}

TEST_F(PackTest, ALinkToAFileIsFollowedAndALinkToAFifoIsNot) {
  WriteFile("elsewhere/real.lua", "x = 2");
  ASSERT_EQ(MakeSpecialFile("elsewhere/pipe.lua", false), "");
  fs::create_directories("source");
  fs::create_symlink(fs::absolute("elsewhere/real.lua"), "source/real.lua");
  fs::create_symlink(fs::absolute("elsewhere/pipe.lua"), "source/pipe.lua");
  PackResult result = Run();

  EXPECT_TRUE(IsChunk(DataFile("real.lua")));
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status("data/real.lua")));
  EXPECT_EQ(testing::ReadFile("elsewhere/real.lua"), "x = 2");
  EXPECT_EQ(Described(result),
            std::vector<std::string>{"source/pipe.lua: not a regular file, not copied"});
}
#endif

// The lock is on the data folder; while anything else holds it, a pack reads
// and writes nothing.
TEST_F(PackTest, APackWhileAnotherHoldsTheWorkspaceTouchesNothing) {
  Source("a.lua", "new = 1");
  Data("a.lua", "old = 1");
  Data("maps/luac.out", "stale");
  Data("maps/b.lua", "plain = 1");
  const auto before = Trees();
  {
    Result<std::unique_ptr<FolderLock>> other = RealPlatform().LockFolder(N("data/"));
    ASSERT_TRUE(other) << other.error().Text();
    for (const char* compiler : {"", "luac"}) {
      SCOPED_TRACE(*compiler ? "program" : "built-in");
      platform.Reset();
      PackResult result = Run(compiler);

      EXPECT_EQ(Trees(), before);
      EXPECT_TRUE(platform.writes.empty());
      EXPECT_TRUE(platform.events.empty());
      EXPECT_EQ(platform.reads.load(), 0u);
      ASSERT_EQ(result.problems.size(), 1u);
      EXPECT_EQ(result.problems[0].kind, ProblemKind::kWorkspace);
      EXPECT_EQ(DescribeProblem(result.problems[0]),
                N("data/") + ": another pack of this workspace is running; nothing was changed");
    }
  }
  PackResult result = Run();
  EXPECT_TRUE(result.problems.empty()) << ::testing::PrintToString(Described(result));
  EXPECT_TRUE(IsChunk(DataFile("a.lua")));
  EXPECT_TRUE(IsChunk(DataFile("maps/b.lua")));
}

// An interrupt stops the handing out of scripts; the units under way finish.
// Every script is then as it was, a whole copy of its text or a whole chunk,
// and no temporary file is left.
TEST_F(PackTest, AnInterruptLeavesEveryScriptAsItWasOrWhole) {
  constexpr int kScripts = 20;
  enum class At { kStart, kThirdWrite, kThirdRun };
  const struct {
    const char* what;
    std::string compiler;
    bool real_processes;
    At at;
    int min_chunks, max_chunks;  // with two workers: the third and one more under way
  } cases[] = {
      {"before the start", "", false, At::kStart, 0, 0},
      {"built-in, at its third write", "", false, At::kThirdWrite, 3, 4},
      {"program, at its third write into data/", "luac", false, At::kThirdWrite, 3, 4},
      {"program, at its third run", "luac", false, At::kThirdRun, 3, 4},
      // The real program is ended by the interrupt: the third, and the one
      // under way beside it, may leave nothing.
      {"real program, at its third run", STAND_IN_LUAC, true, At::kThirdRun, 1, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Clear();
    auto text = [](int i) { return "x = " + std::to_string(i) + "\n"; };
    auto name = [](int i) { return "s" + std::to_string(100 + i) + ".lua"; };
    for (int i = 0; i < kScripts; ++i) Source(name(i), text(i));
    std::atomic<int> interrupt{c.at == At::kStart ? 2 : 0};
    std::atomic<int> calls{0};
    // Writes into data/ and runs on scripts: not the program's scratch
    // copies, nor the run that tries it first.
    if (c.at == At::kThirdWrite)
      platform.on_write = [&](const std::string& path) {
        if (path.rfind(N("data/"), 0) == 0 && ++calls == 3) interrupt = 2;
      };
    if (c.at == At::kThirdRun)
      platform.on_run = [&](const std::vector<std::string>& argv) {
        if (argv.back().find("varnel-probe") == std::string::npos && ++calls == 3) interrupt = 2;
      };
    platform.fake_processes = !c.real_processes;
    options.interrupt = &interrupt;
    options.jobs = 2;
    PackResult result = Run(c.compiler);

    EXPECT_EQ(result.interrupt, 2);
    EXPECT_TRUE(result.problems.empty()) << ::testing::PrintToString(Described(result));
    std::map<int, std::string> chunks;
    int copies = 0;
    for (int i = 0; i < kScripts; ++i) {
      if (!Exists(N("data/" + name(i)))) continue;
      const std::string bytes = DataFile(name(i));
      if (IsChunk(bytes))
        chunks[i] = bytes;
      else
        EXPECT_EQ(bytes, text(i)) << name(i);
      ++copies;
    }
    EXPECT_GE(static_cast<int>(chunks.size()), c.min_chunks);
    EXPECT_LE(static_cast<int>(chunks.size()), c.max_chunks);
    // On either route no script's text reaches data/ ahead of its chunk.
    EXPECT_EQ(copies, static_cast<int>(chunks.size()));
    EXPECT_EQ(result.done, static_cast<int32_t>(chunks.size()));
    EXPECT_TRUE(TemporaryFiles().empty()) << ::testing::PrintToString(TemporaryFiles());

    // Whole: each chunk is what a pack run to its end leaves there.
    options.interrupt = nullptr;
    platform.on_write = nullptr;
    platform.on_run = nullptr;
    PackResult finished = Run(c.compiler);
    EXPECT_TRUE(finished.problems.empty()) << ::testing::PrintToString(Described(finished));
    for (const auto& [i, bytes] : chunks) EXPECT_TRUE(DataFile(name(i)) == bytes) << name(i);
  }
}

}  // namespace
}  // namespace varnel
