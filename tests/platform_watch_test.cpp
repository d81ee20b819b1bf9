// Change notifications from the system, on a real folder tree. Every test
// makes a change and then waits for the event it must bring, up to a
// deadline; nothing is decided by how long something took.
#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <chrono>
#include <fstream>
#include <thread>

#include "console.h"
#include "files.h"
#include "platform.h"
#include "watch.h"

namespace varnel {
namespace {

using namespace varnel::testing;
using Kind = WatchEvent::Kind;
using Clock = std::chrono::steady_clock;

const char* KindName(Kind kind) {
  switch (kind) {
    case Kind::kFileChanged: return "changed";
    case Kind::kFolderAdded: return "folder added";
    case Kind::kRemoved: return "removed";
    case Kind::kLost: return "lost";
    case Kind::kRootGone: return "root gone";
    case Kind::kWarning: return "warning";
  }
  return "?";
}

// Wine reports changes in the folders made below the root after the watch
// started, but not in those that were there before or were moved in
// (Windows does).
bool SubfoldersUnseen() {
#ifdef _WIN32
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll && GetProcAddress(ntdll, "wine_get_version");
#else
  return false;
#endif
}

class WatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(PathOf(root_ + Native("sub/deeper")));
    WriteFile(root_ + "a.lua", "x = 1");
    fs::create_directories(PathOf(outside_));
  }

  void StartWatching() {
    Result<std::unique_ptr<Watcher>> started = WatchTree(root_);
    ASSERT_TRUE(started) << started.error().Text();
    watcher_ = std::move(*started);
  }

  // Waits until an event of `kind` about `path` (relative to the root, '/'
  // separated) has come, keeping every event in seen_.
  bool WaitFor(Kind kind, const std::string& relative) {
    const std::string path = relative.empty() ? root_ : root_ + Native(relative);
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    while (Clock::now() < deadline) {
      Result<std::vector<WatchEvent>> events = watcher_->Wait(1000);
      if (!events) {
        ADD_FAILURE() << events.error().Text();
        return false;
      }
      for (const WatchEvent& event : *events) {
        seen_.push_back(event);
        if (event.kind == kind && event.path == path) return true;
      }
    }
    ADD_FAILURE() << "no " << KindName(kind) << " event for " << path << "; saw:\n" << Seen();
    return false;
  }

  std::string Seen() const {
    std::string out;
    for (const WatchEvent& e : seen_) out += std::string(KindName(e.kind)) + " " + e.path + "\n";
    return out;
  }

  bool SawPathContaining(const std::string& part) const {
    return std::any_of(seen_.begin(), seen_.end(),
                       [&](const WatchEvent& e) { return e.path.find(part) != std::string::npos; });
  }

  TempDir temp_;
  const std::string root_ = temp_.Dir() + "tree" + kNativeSeparator;
  const std::string outside_ = temp_.Dir() + "outside" + kNativeSeparator;
  std::unique_ptr<Watcher> watcher_;
  std::vector<WatchEvent> seen_;
};

TEST_F(WatchTest, AFileWrittenInPlaceIsSeen) {
  StartWatching();
  {
    std::ofstream out(PathOf(root_ + "a.lua"), std::ios::binary | std::ios::app);
    out << "\ny = 2";
  }
  EXPECT_TRUE(WaitFor(Kind::kFileChanged, "a.lua"));
}

TEST_F(WatchTest, AFileReplacedThroughATemporaryFileIsSeen) {
  StartWatching();
  // By hand, and as the platform's own replacing write does it.
  WriteFile(root_ + ".b.lua.tmp", "y = 1");
  fs::rename(PathOf(root_ + ".b.lua.tmp"), PathOf(root_ + "b.lua"));
  EXPECT_TRUE(WaitFor(Kind::kFileChanged, "b.lua"));
  ASSERT_TRUE(RealPlatform().WriteFileAtomic(root_ + "a.lua", "chunk"));
  EXPECT_TRUE(WaitFor(Kind::kFileChanged, "a.lua"));
}

TEST_F(WatchTest, FilesMadeOrDeletedDeepInTheTreeAreSeen) {
  if (SubfoldersUnseen()) GTEST_SKIP() << "Wine does not report changes in older subfolders";
  StartWatching();
  WriteFile(root_ + Native("sub/deeper/c.lua"), "z = 3");
  EXPECT_TRUE(WaitFor(Kind::kFileChanged, "sub/deeper/c.lua"));
  fs::remove(PathOf(root_ + Native("sub/deeper/c.lua")));
  EXPECT_TRUE(WaitFor(Kind::kRemoved, "sub/deeper/c.lua"));
  fs::remove(PathOf(root_ + "a.lua"));
  EXPECT_TRUE(WaitFor(Kind::kRemoved, "a.lua"));
}

// A folder made or moved in is watched before its event is returned: what
// is written in it after that event is seen.
TEST_F(WatchTest, AFolderMadeOrMovedInIsWatchedAtOnce) {
  StartWatching();
  fs::create_directory(PathOf(root_ + "new"));
  ASSERT_TRUE(WaitFor(Kind::kFolderAdded, "new"));
  WriteFile(root_ + Native("new/d.lua"), "x = 1");
  EXPECT_TRUE(WaitFor(Kind::kFileChanged, "new/d.lua"));

  WriteFile(outside_ + Native("moved/inner/e.lua"), "x = 1");
  fs::rename(PathOf(outside_ + "moved"), PathOf(root_ + "moved"));
  ASSERT_TRUE(WaitFor(Kind::kFolderAdded, "moved"));
  if (SubfoldersUnseen()) GTEST_SKIP() << "Wine does not report changes in moved-in folders";
  WriteFile(root_ + Native("moved/inner/f.lua"), "x = 1");
  EXPECT_TRUE(WaitFor(Kind::kFileChanged, "moved/inner/f.lua"));
}

// A folder moved out is reported as removed, and what happens to it later,
// elsewhere, is not reported as if it were still in the tree.
TEST_F(WatchTest, AFolderMovedOutIsRemovedAndNoLongerReported) {
  StartWatching();
  fs::rename(PathOf(root_ + "sub"), PathOf(outside_ + "sub"));
  ASSERT_TRUE(WaitFor(Kind::kRemoved, "sub"));
  WriteFile(outside_ + Native("sub/deeper/gone.lua"), "x = 1");
  // Events come in order: once the later change is seen, any event of the
  // earlier one would have come before it.
  WriteFile(root_ + "sentinel.lua", "x = 1");
  ASSERT_TRUE(WaitFor(Kind::kFileChanged, "sentinel.lua"));
  EXPECT_FALSE(SawPathContaining("gone.lua")) << Seen();
}

TEST_F(WatchTest, TheRootRemovedOrRenamedIsGone) {
  StartWatching();
  fs::rename(PathOf(root_), PathOf(temp_.Dir() + "renamed"));
  EXPECT_TRUE(WaitFor(Kind::kRootGone, ""));

  fs::rename(PathOf(temp_.Dir() + "renamed"), PathOf(root_));
  // Wine deletes a folder only when the last handle to it closes, and the
  // watch holds one: the removal never happens while it is watched.
  if (SubfoldersUnseen()) GTEST_SKIP() << "Wine does not remove a watched folder";
  StartWatching();
  fs::remove_all(PathOf(root_));
  EXPECT_TRUE(WaitFor(Kind::kRootGone, ""));
}

TEST_F(WatchTest, WakeEndsAWaitFromAnotherThread) {
  StartWatching();
  std::thread waker([&] { watcher_->Wake(); });
  Result<std::vector<WatchEvent>> events = watcher_->Wait(-1);
  waker.join();
  ASSERT_TRUE(events) << events.error().Text();
  EXPECT_TRUE(events->empty());
  // Woken once, it waits again: a later change still comes.
  WriteFile(root_ + "b.lua", "x = 1");
  EXPECT_TRUE(WaitFor(Kind::kFileChanged, "b.lua"));
}

TEST_F(WatchTest, AWaitWithNothingToSeeEndsWhenTheTimeRunsOut) {
  StartWatching();
  Result<std::vector<WatchEvent>> events = watcher_->Wait(0);
  ASSERT_TRUE(events) << events.error().Text();
  EXPECT_TRUE(events->empty());
}

TEST_F(WatchTest, AMissingRootCannotBeWatched) {
  Result<std::unique_ptr<Watcher>> none = WatchTree(temp_.Dir() + "none" + kNativeSeparator);
  ASSERT_FALSE(none);
  EXPECT_TRUE(none.missing()) << none.error().Text();
}

#ifndef _WIN32
TEST_F(WatchTest, AnInterruptEndsAWait) {
  static std::atomic<int> interrupted{0};
  CatchInterrupts(&interrupted);
  StartWatching();
  std::thread interrupter([] { kill(getpid(), SIGINT); });
  Result<std::vector<WatchEvent>> events = watcher_->Wait(-1);
  interrupter.join();
  ASSERT_TRUE(events) << events.error().Text();
  EXPECT_TRUE(events->empty());
  EXPECT_EQ(interrupted.load(), SIGINT);
  // Once the program has taken the interrupt back, waits wait again.
  interrupted = 0;
  signal(SIGINT, SIG_DFL);
  signal(SIGTERM, SIG_DFL);
  WriteFile(root_ + "b.lua", "x = 1");
  EXPECT_TRUE(WaitFor(Kind::kFileChanged, "b.lua"));
}

// More changes than the system queues: the loss is told, and the watcher
// goes on (a folder made meanwhile is watched).
TEST_F(WatchTest, AQueueOverflowIsToldAsLost) {
  std::ifstream limit_file("/proc/sys/fs/inotify/max_queued_events");
  long limit = 0;
  limit_file >> limit;
  if (limit <= 0 || limit > 200000) GTEST_SKIP() << "queue limit " << limit;
  StartWatching();
  // Each new file queues two events (made, then closed after writing).
  for (long i = 0; i < limit / 2 + 100; ++i) {
    const std::string path = root_ + "f" + std::to_string(i);
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    close(fd);
  }
  fs::create_directory(PathOf(root_ + "late"));
  EXPECT_TRUE(WaitFor(Kind::kLost, ""));
  WriteFile(root_ + Native("late/g.lua"), "x = 1");
  EXPECT_TRUE(WaitFor(Kind::kFileChanged, "late/g.lua"));
}

TEST_F(WatchTest, AFolderThatCannotBeWatchedIsOneWarning) {
  if (geteuid() == 0) GTEST_SKIP() << "the superuser may watch any folder";
  fs::create_directory(PathOf(root_ + "closed"));
  fs::permissions(PathOf(root_ + "closed"), fs::perms::none);
  StartWatching();
  EXPECT_TRUE(WaitFor(Kind::kWarning, "closed"));
  EXPECT_NE(seen_.back().message.find("Permission denied"), std::string::npos)
      << seen_.back().message;
  fs::permissions(PathOf(root_ + "closed"), fs::perms::owner_all);
}
#endif

}  // namespace
}  // namespace varnel
