// Watching, driven by a fake notification source: what reaches data/ for
// each kind of save, bursts, folders moved in, lost notifications and the
// end of the watch. No sleeps: the fake answers at once.
#include <gtest/gtest.h>

#include <atomic>
#include <deque>

#include "files.h"
#include "memory_platform.h"
#include "watching.h"

namespace varnel {
namespace {

using namespace varnel::testing;
using Kind = WatchEvent::Kind;

std::string N(const std::string& path) { return Native(path); }
const std::string kSig("\x1bLuaP", 5);

// Hands out one prepared batch per wait for changes (a wait for more of a
// burst gets the next batch only when it is marked as part of the burst);
// when none is left it interrupts the watch, as Ctrl-C would.
class FakeWatcher : public Watcher {
 public:
  struct Step {
    std::function<void()> before;  // what the "editor" does to the files
    std::vector<WatchEvent> events;
    bool same_burst = false;  // arrives while the previous batch settles
  };
  explicit FakeWatcher(std::atomic<int>& interrupt) : interrupt_(interrupt) {}
  std::deque<Step> steps;

  Result<std::vector<WatchEvent>> Wait(int timeout_ms) override {
    const bool settling = timeout_ms >= 0;
    if (steps.empty() || (settling && !steps.front().same_burst)) {
      if (!settling) interrupt_ = 2;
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
  int Watch() {
    const WatchEnd end = WatchLoop(fs, watcher, LocalWorkspace(), options,
                                   {[this](const PackResult& result, bool whole) {
                                      batches.push_back(result);
                                      wholes.push_back(whole);
                                    },
                                    [this](const std::string& text) { notes.push_back(text); }});
    failed = end.Failed();
    return end.signal;
  }
  // What a whole pack of the final source/ gives, compared with data/.
  void ExpectDataAsAFullPackLeavesIt() {
    MemoryPlatform fresh;
    for (const auto& [path, bytes] : fs.Files())
      if (path.rfind(N("source/"), 0) == 0) fresh.Put(path, bytes);
    (void)RunPack(fresh, LocalWorkspace(), {});
    for (const auto& [path, bytes] : fresh.Files()) {
      if (path.rfind(N("data/"), 0) == 0) {
        EXPECT_EQ(fs.Get(path), bytes) << path;
      }
    }
  }

  std::atomic<int> interrupt{0};
  MemoryPlatform fs;
  FakeWatcher watcher;
  PackOptions options;
  std::vector<PackResult> batches;
  std::vector<bool> wholes;
  std::vector<std::string> notes;
  bool failed = false;
};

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
