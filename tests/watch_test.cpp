// Watching, driven by a fake notification source: what reaches data/ for
// each kind of save, bursts, folders moved in, lost notifications and the
// end of the watch. No sleeps: the fake answers at once.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <map>
#include <set>

#include "files.h"
#include "memory_platform.h"
#include "record.h"
#include "watching.h"

namespace varnel {
namespace {

using namespace varnel::testing;
using Kind = WatchEvent::Kind;

std::string N(const std::string& path) { return Native(path); }
const std::string kSig("\x1bLuaP", 5);

// Hands out one prepared batch per wait for changes (a wait for more of a
// burst gets the next batch only when it is marked as part of the burst, and
// the wait before the record is written only one marked as coming soon);
// when none is left it interrupts the watch, as Ctrl-C would.
class FakeWatcher : public Watcher {
 public:
  struct Step {
    std::function<void()> before;  // what the "editor" does to the files
    std::vector<WatchEvent> events;
    bool same_burst = false;  // arrives while the previous batch settles
    bool soon = false;        // arrives before the watch is idle after a pack
  };
  explicit FakeWatcher(std::atomic<int>& interrupt) : interrupt_(interrupt) {}
  std::deque<Step> steps;

  Result<std::vector<WatchEvent>> Wait(int timeout_ms) override {
    const bool settling = timeout_ms >= 0 && timeout_ms != kRecordIdleMs;
    const bool idling = timeout_ms == kRecordIdleMs;
    if (steps.empty() || (settling && !steps.front().same_burst) ||
        (idling && !steps.front().soon)) {
      if (timeout_ms < 0) interrupt_ = 2;
      return std::vector<WatchEvent>{};
    }
    Step step = std::move(steps.front());
    steps.pop_front();
    if (step.before) step.before();
    return step.events;
  }
  void Wake() override {}

 private:
  std::atomic<int>& interrupt_;
};

class WatchTest : public ::testing::Test {
 public:
  WatchTest() : watcher(interrupt) { options.interrupt = &interrupt; }

  void Source(const std::string& relative, const std::string& text) {
    fs.Put(N("source/" + relative), text);
  }
  WatchEvent Changed(const std::string& relative) {
    return {Kind::kFileChanged, N("source/" + relative), {}};
  }
  // Each step's files change, then its events are reported.
  void Then(std::function<void()> edit, std::vector<WatchEvent> events, bool burst = false) {
    watcher.steps.push_back({std::move(edit), std::move(events), burst});
  }
  // A step that comes before the watch has been idle for kRecordIdleMs.
  void Soon(std::function<void()> edit, std::vector<WatchEvent> events) {
    watcher.steps.push_back({std::move(edit), std::move(events), false, true});
  }
  // How many times the record was written.
  long RecordWrites() const {
    return std::count(fs.writes.begin(), fs.writes.end(), RecordPath(LocalWorkspace()));
  }
  int Watch() {
    WatchHooks hooks;
    hooks.batch = [this](const PackResult& result, bool whole) {
      batches.push_back(result);
      wholes.push_back(whole);
    };
    hooks.note = [this](const std::string& text) { notes.push_back(text); };
    hooks.outstanding = [this](const std::vector<Problem>& problems,
                               const std::vector<Problem>& warnings) {
      std::vector<std::string> files;
      for (const Problem& p : problems) files.push_back(p.file);
      outstanding.push_back(files);
      std::vector<std::string> warned;
      for (const Problem& w : warnings) warned.push_back(w.file + ":" + std::to_string(w.line));
      outstanding_warnings.push_back(warned);
    };
    const WatchEnd end = WatchLoop(fs, watcher, LocalWorkspace(), options, hooks);
    failed = end.Failed();
    return end.signal;
  }
  // A file found only in data/, put there by the user.
  void Data(const std::string& relative, const std::string& bytes) {
    fs.Put(N("data/" + relative), bytes);
    data_only[N("data/" + relative)] = bytes;
  }
  WatchEvent Removed(const std::string& relative) {
    return {Kind::kRemoved, N("source/" + relative), {}};
  }
  // Moves a folder of source/ and everything in it, as a rename does.
  void MoveSource(const std::string& from, const std::string& to) {
    const std::string old_root = N("source/" + from + "/"), new_root = N("source/" + to + "/");
    for (const auto& [path, bytes] : fs.Files()) {
      if (path.rfind(old_root, 0) != 0) continue;
      fs.Put(new_root + path.substr(old_root.size()), bytes);
      (void)fs.RemoveFile(path);
    }
    const std::set<std::string> folders = fs.Folders();
    for (auto it = folders.rbegin(); it != folders.rend(); ++it)
      if (it->rfind(old_root, 0) == 0) (void)fs.RemoveFolder(*it);
  }
  // data/ as a whole pack of the final source/ into a data/ that held only
  // the data-only files leaves it: the same files with the same bytes, and
  // (`folders`) the same folders.
  void ExpectDataAsAFullPackLeavesIt(bool folders = false) {
    MemoryPlatform fresh;
    for (const auto& [path, bytes] : fs.Files())
      if (path.rfind(N("source/"), 0) == 0) fresh.Put(path, bytes);
    for (const auto& [path, bytes] : data_only) fresh.Put(path, bytes);
    (void)RunPack(fresh, LocalWorkspace(), {});
    auto data_of = [](const MemoryPlatform& platform) {
      std::map<std::string, std::string> out;
      for (const auto& [path, bytes] : platform.Files())
        if (path.rfind(N("data/"), 0) == 0) out[path] = bytes;
      return out;
    };
    EXPECT_EQ(data_of(fs), data_of(fresh));
    if (!folders) return;
    auto folders_of = [](const MemoryPlatform& platform) {
      std::set<std::string> out;
      for (const std::string& folder : platform.Folders())
        if (folder.rfind(N("data/"), 0) == 0) out.insert(folder);
      return out;
    };
    EXPECT_EQ(folders_of(fs), folders_of(fresh));
  }

  std::atomic<int> interrupt{0};
  MemoryPlatform fs;
  FakeWatcher watcher;
  PackOptions options;
  std::vector<PackResult> batches;
  std::vector<bool> wholes;
  std::vector<std::string> notes;
  std::map<std::string, std::string> data_only;
  std::vector<std::vector<std::string>> outstanding;  ///< the files with problems, per batch
  std::vector<std::vector<std::string>> outstanding_warnings;  ///< "file:line" of each warning
  bool failed = false;
};

// After each batch: every problem the workspace has, not only the batch's.
TEST_F(WatchTest, EachBatchTellsTheWholeWorkspacesProblems) {
  Source("a.lua", "a = 1");
  Source("b.lua", "b = ");
  Then([&] { Source("c.lua", "c = "); }, {Changed("c.lua")});                // broken too
  Then([&] { Source("a.lua", "a = 2"); }, {Changed("a.lua")});               // another saved
  Then([&] { Source("b.lua", "b = 1"); }, {Changed("b.lua")});               // one fixed
  Then([&] { fs.RemoveFile(N("source/c.lua")).ok(); },                       // one removed
       {{Kind::kRemoved, N("source/c.lua"), {}}});
  Then([&] { Source("new/d.lua", "d = "); }, {{Kind::kFolderAdded, N("source/new"), {}}});
  Then([&] { Source("new/d.lua", "d = 1"); Source("a.lua", "a = "); }, {{Kind::kLost, {}, {}}});
  Watch();
  const std::string a = N("source/a.lua"), b = N("source/b.lua"), c = N("source/c.lua"),
                    d = N("source/new/d.lua");
  EXPECT_EQ(outstanding, (std::vector<std::vector<std::string>>{
                             {b}, {b, c}, {b, c}, {c}, {}, {d},
                             // the whole pack finds the text c.lua left in data/
                             {N("data/c.lua"), a}}));
  EXPECT_EQ(outstanding.size(), batches.size()) << "the removal packs nothing, yet tells";
}

// And every warning: a batch replaces those of the scripts whose warnings
// it took (the ones saved, and those reading what they assign), and keeps
// the others'; a deletion alone that changes them tells them too.
TEST_F(WatchTest, EachBatchTellsTheWholeWorkspacesWarnings) {
  Source("a.lua", "local unused = 1");
  Source("b.lua", "b = 1");
  Then([&] { Source("b.lua", "local x = 1\nPlayerHealth = 100"); }, {Changed("b.lua")});
  Then([&] { Source("c.lua", "print(PlayerHealt)"); }, {Changed("c.lua")});
  Then([&] { Source("a.lua", "a = 1"); }, {Changed("a.lua")});
  Then([&] { fs.RemoveFile(N("source/b.lua")).ok(); }, {Removed("b.lua")});
  Watch();
  const std::string a = N("source/a.lua:1"), b = N("source/b.lua:1"), c = N("source/c.lua:1");
  EXPECT_EQ(outstanding_warnings, (std::vector<std::vector<std::string>>{
                                      {a}, {a, b}, {a, b, c}, {b, c},
                                      {}}));  // c's misspelling is close to nothing left
  EXPECT_EQ(outstanding_warnings.size(), outstanding.size());
}

// The record stays in memory while changes keep coming: it is written once
// the watch is idle after a pack, and as the watch ends; a pack after the
// watch skips every script the watch packed.
TEST_F(WatchTest, TheRecordIsWrittenWhenIdleAndAtTheEnd) {
  std::vector<long> written;  // the record's writes as each step arrives
  Source("a.lua", "a = 1");
  Source("b.lua", "b = 1");
  Soon([&] { written.push_back(RecordWrites()); Source("a.lua", "a = 2"); }, {Changed("a.lua")});
  Then([&] { written.push_back(RecordWrites()); Source("b.lua", "b = 2"); }, {Changed("b.lua")});
  Soon([&] { written.push_back(RecordWrites()); Source("c.lua", "c = 1"); }, {Changed("c.lua")});
  Soon([&] { written.push_back(RecordWrites()); }, {{Kind::kRootGone, N("source/"), {}}});
  Watch();
  EXPECT_TRUE(failed);
  EXPECT_EQ(written, (std::vector<long>{0, 1, 1, 1}));
  EXPECT_EQ(RecordWrites(), 2);
  PackResult again = RunPack(fs, LocalWorkspace(), {});
  EXPECT_EQ(again.skipped, 3);
  EXPECT_EQ(again.written, 0);
}

// A record that cannot be written is told once, and watching goes on.
TEST_F(WatchTest, ARecordThatCannotBeWrittenIsToldOnce) {
  const std::string record = RecordPath(LocalWorkspace());
  fs.fail_writes = {record};
  int tries = 0;
  fs.on_write = [&](const std::string& path) { tries += path == record; };
  Source("a.lua", "a = 1");
  Then([&] { Source("a.lua", "a = 2"); }, {Changed("a.lua")});
  Then([&] { Source("a.lua", "a = 3"); }, {Changed("a.lua")});
  EXPECT_EQ(Watch(), 2);
  EXPECT_EQ(tries, 4) << "when idle after each of 3 packs, and at the end";
  std::vector<std::string> told;
  for (const std::string& note : notes)
    if (note.find(record) != std::string::npos) told.push_back(note);
  EXPECT_EQ(told, (std::vector<std::string>{record + ": injected failure, not written"}));
  ExpectDataAsAFullPackLeavesIt();
}

TEST_F(WatchTest, EachKindOfSaveReachesDataAsItsChunk) {
  Source("a.lua", "a = 1");
  Source("b.lua", "b = 1");
  // Written in place; a temporary file renamed over it; a new file; a file
  // renamed into place; a whole folder moved in.
  Then([&] { Source("a.lua", "a = 2"); }, {Changed("a.lua")});
  Then([&] { Source("b.lua", "b = 2"); },
       {Changed("b.lua.tmp"), {Kind::kRemoved, N("source/b.lua.tmp"), {}}, Changed("b.lua")});
  Then([&] { Source("c.lua", "c = 1"); }, {Changed("c.lua")});
  Then([&] { Source("d.lua", "d = 1"); },
       {{Kind::kRemoved, N("source/old_d.lua"), {}}, Changed("d.lua")});
  Then([&] { Source("moved/in/e.lua", "e = 1"); Source("moved/f.lua", "f = 1"); },
       {{Kind::kFolderAdded, N("source/moved"), {}}});

  EXPECT_EQ(Watch(), 2);
  EXPECT_FALSE(failed);
  ASSERT_EQ(batches.size(), 6u);
  EXPECT_TRUE(wholes[0]);
  std::vector<int32_t> packed;
  for (size_t i = 1; i < batches.size(); ++i) packed.push_back(batches[i].scripts);
  EXPECT_EQ(packed, (std::vector<int32_t>{1, 1, 1, 1, 2}));
  for (const char* script : {"a.lua", "b.lua", "c.lua", "d.lua", "moved/in/e.lua", "moved/f.lua"})
    EXPECT_EQ(fs.Get(N("data/") + N(script)).rfind(kSig, 0), 0u) << script;
  ExpectDataAsAFullPackLeavesIt();
}

TEST_F(WatchTest, ABurstIsPackedOnceForItsFinalContent) {
  Source("a.lua", "a = 1");
  Then([&] { Source("a.lua", "a = "); }, {Changed("a.lua")});
  Then([&] { Source("a.lua", "a = 2"); }, {Changed("a.lua")}, /*burst=*/true);
  Then([&] { Source("a.lua", "a = 3"); }, {Changed("a.lua"), Changed("a.lua")}, true);
  Watch();
  ASSERT_EQ(batches.size(), 2u);
  EXPECT_EQ(batches[1].scripts, 1);
  EXPECT_TRUE(batches[1].problems.empty());
  ExpectDataAsAFullPackLeavesIt();
}

TEST_F(WatchTest, AHalfWrittenFileIsPackedAgainOnItsNextEvent) {
  Source("a.lua", "a = 1");
  Then([&] { Source("a.lua", "a = "); }, {Changed("a.lua")});
  Then([&] { Source("a.lua", "a = 2"); }, {Changed("a.lua")});
  Watch();
  ASSERT_EQ(batches.size(), 3u);
  EXPECT_EQ(batches[1].problems.size(), 1u);
  EXPECT_TRUE(batches[2].problems.empty());
  ExpectDataAsAFullPackLeavesIt();
}

TEST_F(WatchTest, UnchangedFilesAreNotWrittenAndDeletionsDeleteNothing) {
  Source("a.lua", "a = 1");
  Source("b.lua", "b = 1");
  Then([&] {}, {Changed("a.lua")});  // saved without a change
  Then([&] { fs.RemoveFile(N("source/b.lua")).ok(); }, {{Kind::kRemoved, N("source/b.lua"), {}}});
  Watch();
  EXPECT_EQ(batches.size(), 2u);  // the deletion packs nothing
  EXPECT_EQ(batches[1].written, 0);
  EXPECT_TRUE(fs.Has(N("data/b.lua")));
}

// A deletion alone is a batch only when it changes the warnings: those of
// the deleted script, or of another that read what it assigned.
struct DeletionCase {
  const char* name;
  const char* deleted;  // the text of b.lua, deleted after the first pack
  bool batch;           // whether the deletion is a batch
  std::vector<std::string> looked;  // the files whose warnings it takes (none left)
};

class WatchDeletionWarningsTest : public WatchTest,
                                  public ::testing::WithParamInterface<DeletionCase> {};

TEST_P(WatchDeletionWarningsTest, ADeletionIsABatchOnlyWhenItChangesTheWarnings) {
  const DeletionCase& c = GetParam();
  Source("a.lua", "if PlayerHealt then print(PlayerHealth) end");
  Source("b.lua", c.deleted);
  Then([&] { (void)fs.RemoveFile(N("source/b.lua")); }, {Removed("b.lua")});
  Watch();
  ASSERT_EQ(batches.size(), c.batch ? 2u : 1u);
  if (!c.batch) return;
  EXPECT_EQ(batches[1].warned_files, c.looked);
  EXPECT_TRUE(batches[1].warnings.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WatchDeletionWarningsTest,
    ::testing::Values(DeletionCase{"NoWarningsBeforeOrAfter", "b = 1", false, {}},
                      DeletionCase{"TheDeletedScriptsOwnWarningsGo", "local unused = 1", true,
                                   {N("source/b.lua")}},
                      DeletionCase{"AnotherScriptsWarningGoes", "PlayerHealth = 100", true,
                                   {N("source/a.lua"), N("source/b.lua")}}),
    [](const ::testing::TestParamInfo<DeletionCase>& info) { return info.param.name; });

// Deleted, renamed and moved-away scripts, with and without --prune: a line
// each (a folder one line); with --prune data/ then holds exactly what a
// fresh pack of the final source/ makes, beside the data-only files.
class WatchDeletionTest : public WatchTest, public ::testing::WithParamInterface<bool> {};

TEST_P(WatchDeletionTest, DeletionsAreLinesAndWithPruneDataFollowsTheSource) {
  const bool prune = GetParam();
  {
    options.prune = prune;
    Source("a.lua", "a = 1");
    Source("s1.lua", "s = 1");
    Source("s3.lua", "s = 3");
    Source("sub/x.lua", "x = 1");
    Source("sub/deep/y.lua", "y = 1");
    Source("gone/k.lua", "k = 1");
    Data("mine.lua", "m = 1");  // compiled in place, never deleted
    Data("own/chunk.lua", kSig + "its own");
    Then([&] { (void)fs.RemoveFile(N("source/s1.lua")); }, {Removed("s1.lua")});
    Then([&] { (void)fs.RemoveFile(N("source/s3.lua")); Source("s3renamed.lua", "s = 3"); },
         {Removed("s3.lua"), Changed("s3renamed.lua")});
    Then([&] { MoveSource("sub", "sub_moved"); },
         {Removed("sub"), {Kind::kFolderAdded, N("source/sub_moved"), {}}});
    // Deleted with everything in it: an event for each file, then the folder.
    Then([&] {
           (void)fs.RemoveFile(N("source/gone/k.lua"));
           (void)fs.RemoveFolder(N("source/gone/"));
         },
         {Removed("gone/k.lua"), Removed("gone")});
    Then([&] { Source("a.lua", "a = 2"); }, {Changed("a.lua")});
    EXPECT_EQ(Watch(), 2);

    const std::string kept = prune ? "" : " kept (use --prune to remove it)";
    auto line = [&](const std::string& from, const std::string& to, const std::string& done) {
      return N(from) + " removed; " + N(to) + (prune ? done : kept);
    };
    EXPECT_EQ(notes, (std::vector<std::string>{
                         line("source/s1.lua", "data/s1.lua", " deleted"),
                         line("source/s3.lua", "data/s3.lua", " deleted"),
                         line("source/sub/", "data/sub/", ": 2 scripts deleted"),
                         line("source/gone/", "data/gone/", ": 1 script deleted"),
                     }));
    if (prune) {
      ExpectDataAsAFullPackLeavesIt(/*folders=*/true);
    } else {
      for (const char* old : {"s1.lua", "s3.lua", "sub/x.lua", "sub/deep/y.lua", "gone/k.lua"})
        EXPECT_TRUE(fs.Has(N("data/") + N(old))) << old;
    }
    EXPECT_EQ(fs.Get(N("data/own/chunk.lua")), kSig + "its own");
  }
}

INSTANTIATE_TEST_SUITE_P(PruneOrNot, WatchDeletionTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "Prune" : "NoPrune";
                         });

TEST_F(WatchTest, LostNotificationsBringAWholePackAndTheWatchGoesOn) {
  Source("a.lua", "a = 1");
  Then([&] { Source("a.lua", "a = 2"); Source("z/b.lua", "b = 1"); }, {{Kind::kLost, {}, {}}});
  Then([&] { Source("a.lua", "a = 3"); }, {Changed("a.lua")});
  EXPECT_EQ(Watch(), 2);
  ASSERT_EQ(wholes, (std::vector<bool>{true, true, false}));
  EXPECT_EQ(batches[1].written, 2);
  ExpectDataAsAFullPackLeavesIt();
}

TEST_F(WatchTest, WarningsAreNotedAndARemovedSourceFolderEndsTheWatch) {
  Source("a.lua", "a = 1");
  Then([] {}, {{Kind::kWarning, N("source/x/"), "cannot watch source/x/: Permission denied"}});
  Then([] {}, {{Kind::kRootGone, N("source/"), {}}});
  EXPECT_EQ(Watch(), 0);
  EXPECT_TRUE(failed);
  ASSERT_EQ(notes.size(), 2u);
  EXPECT_EQ(notes[0], "cannot watch source/x/: Permission denied");
  EXPECT_NE(notes[1].find("removed or renamed"), std::string::npos);
}

TEST_F(WatchTest, AWorkspaceHeldByAnotherPackIsNotWatched) {
  Source("a.lua", "a = 1");
  fs.locked = true;
  EXPECT_EQ(Watch(), 0);
  EXPECT_TRUE(failed);
  ASSERT_EQ(batches.size(), 1u);
  EXPECT_EQ(batches[0].problems[0].kind, ProblemKind::kWorkspace);
  EXPECT_TRUE(fs.writes.empty());
}

}  // namespace
}  // namespace varnel
