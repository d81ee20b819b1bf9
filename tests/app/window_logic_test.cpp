// The window's logic without a toolkit: a view that records what it is told,
// over real workspaces packed by the engine on its own threads. The test's
// thread plays the window's: it waits (with a deadline) for the pack's posts
// and hands the events to the logic, as an event loop does.
#include "window_logic.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <mutex>

#include "console.h"
#include "files.h"
#include "gated_platform.h"

namespace varnel::app {
namespace {

using namespace varnel::testing;
using namespace std::chrono_literals;
using TempWorkspace = varnel::testing::Workspace;

TEST(ShownBarTest, KeepsValuesInsideARangeTheToolkitAccepts) {
  struct Case {
    int32_t maximum, position;
    BarShown shown;
  } cases[] = {
      {100, 0, {100, 0}}, {5, 3, {5, 3}}, {5, 7, {5, 5}},  // above the maximum: full
      {0, 0, {1, 0}},                                      // 0..0: empty, not "busy"
      {0, 2, {1, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.maximum << "/" << c.position);
    EXPECT_EQ(ShownBar(c.maximum, c.position), c.shown);
  }
}

TEST(WindowTitleTest, TheFolderComesFirstWhenThereIsOne) {
  const struct {
    const char* caption;
    const char* folder;
    const char* title;
  } cases[] = {
      {"Varnel", "", "Varnel"},
      {"Varnel - Local", "", "Varnel - Local"},
      {"Varnel", "game", "game \xE2\x80\x94 Varnel"},
      {"Varnel - Local", "game", "game \xE2\x80\x94 Varnel - Local"},
  };
  for (const auto& c : cases) EXPECT_EQ(WindowTitle(c.caption, c.folder), c.title);
}

TEST(OneLineTest, EveryLineBreakBecomesAReplacementCharacter) {
  EXPECT_EQ(OneLine("Packing File: a\nb\r\nc.lua"),
            "Packing File: a\xEF\xBF\xBD" "b\xEF\xBF\xBD\xEF\xBF\xBD" "c.lua");
  EXPECT_EQ(OneLine("Finished"), "Finished");
}

TEST(ProblemsListTest, SaysHowManyInWordsAndKeepsTheOrderGiven) {
  EXPECT_EQ(CountOfProblems(1), "1 problem");
  EXPECT_EQ(CountOfProblems(2), "2 problems");
  EXPECT_EQ(CountOfProblems(30), "30 problems");

  std::vector<Problem> problems = {
      {ProblemKind::kCompile, "source/z.lua", "", 3, "'=' expected near `x'", ""},
      {ProblemKind::kFile, "source/a\nb.lua", "", 0, "Permission denied", ""},
      {ProblemKind::kCompiler, "source/m.lua", "data/m.lua", 0, "luac failed\nwith more",
       "  details"},
  };
  ProblemsList list = MakeProblemsList(problems);
  EXPECT_EQ(list.heading, "3 problems");
  EXPECT_EQ(list.rows, (std::vector<ProblemRow>{
                           {"source/z.lua", "3", "'=' expected near `x'"},
                           {"source/a\xEF\xBF\xBD" "b.lua", "", "Permission denied"},
                           {"source/m.lua", "", "luac failed"},
                       }));
  std::string text;
  for (const Problem& p : problems) text += DescribeProblem(p) + "\n";
  EXPECT_EQ(list.text, text);
  EXPECT_EQ(MakeProblemsList({problems[0]}).heading, "1 problem");
}

// Records what the logic tells it, and what each repaint shows as
// "STATUS | VALUE/MAXIMUM"; the pack's posts are counted for the test's
// thread to wait on.
class RecordingView : public WindowView {
 public:
  void ShowCaption(const std::string& text) override { calls.push_back("caption " + text); }
  void ShowBar(BarShown bar) override {
    bar_ = std::to_string(bar.value) + "/" + std::to_string(bar.maximum);
    calls.push_back("bar " + bar_);
  }
  void ShowStatus(const std::string& text, bool link) override {
    status_ = text;
    calls.push_back("status " + text + (link ? " (link)" : ""));
  }
  void RepaintNow() override {
    calls.push_back("repaint");
    painted.push_back(status_ + " | " + bar_);
  }
  void PaintLater(std::chrono::milliseconds delay) override {
    calls.push_back("paint later " + std::to_string(delay.count()) + " ms");
  }
  void PostFromPackThread() override {
    std::lock_guard<std::mutex> lock(mutex_);
    ++posts_;
    posted_.notify_all();
  }
  void DropQueuedInput() override { calls.push_back("drop input"); }
  void ShowProblems(const ProblemsList& list) override {
    calls.push_back("problems window");
    shown_lists.push_back(list);
  }
  void CloseProblems() override { calls.push_back("close problems"); }
  void OpenFile(const std::string& path) override { opened.push_back(path); }
  void ShowErrorBox(const std::string& message) override { boxes.push_back(message); }
  void CloseWindow() override { calls.push_back("close"); }

  /// Waits for a post not yet taken; false when none comes within the deadline.
  bool WaitForPost() {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!posted_.wait_for(lock, kDeadline, [this] { return posts_ > taken_; })) return false;
    taken_ = posts_;
    return true;
  }

  std::vector<std::string> calls;
  std::vector<std::string> painted;
  std::vector<std::string> boxes;
  std::vector<ProblemsList> shown_lists;
  std::vector<std::string> opened;

 private:
  std::string status_, bar_;
  std::mutex mutex_;
  std::condition_variable posted_;
  int posts_ = 0, taken_ = 0;
};

// A clock the test sets; each reading moves it on by `step`.
struct TestClock {
  std::chrono::steady_clock::time_point now{1h};
  std::chrono::milliseconds step{0};
  FrameClock Reader() {
    return [this] {
      auto read = now;
      now += step;
      return read;
    };
  }
};

// Hands the pack's events to the logic as they are posted, until it ends.
::testing::AssertionResult RunToEnd(WindowLogic& logic, RecordingView& view) {
  while (logic.Busy()) {
    if (!view.WaitForPost())
      return ::testing::AssertionFailure() << "the pack posted nothing for " << kDeadline.count()
                                           << " s; status: " << logic.Status();
    logic.OnPackEvents();
  }
  return ::testing::AssertionSuccess();
}

std::vector<std::string> Captions(const std::vector<std::string>& calls) {
  std::vector<std::string> titles;
  for (const std::string& call : calls)
    if (call.starts_with("caption ")) titles.push_back(call.substr(8));
  return titles;
}

// Holds the platform's gate while it lives: made after the logic, it lets a
// held pack end before the logic waits for it, even when a test fails early.
class HeldGate {
 public:
  explicit HeldGate(GatedPlatform& platform) : platform_(platform) { platform_.Hold(); }
  ~HeldGate() { platform_.Release(); }
  void Release() { platform_.Release(); }

 private:
  GatedPlatform& platform_;
};

class WindowLogicTest : public ::testing::Test {
 protected:
  // A window on the current folder (the test's workspace), packing with the
  // stand-in compiler program unless `compiler` says otherwise.
  std::unique_ptr<WindowLogic> Open(RecordingView& v, std::string compiler = STAND_IN_LUAC,
                                    std::string folder_name = "") {
    WindowOptions options;
    options.pack.compiler = std::move(compiler);
    options.pack.jobs = 1;  // scripts end in the plan's order
    options.folder_name = std::move(folder_name);
    options.clock = clock.Reader();
    auto logic = std::make_unique<WindowLogic>(v, platform, options);
    logic->OnCreate();
    return logic;
  }

  TempWorkspace workspace;
  GatedPlatform platform;
  TestClock clock;
  RecordingView view;
};

TEST_F(WindowLogicTest, CreateShowsTheIdleWindowAndMakesTheDataFolder) {
  auto logic = Open(view);
  EXPECT_EQ(view.calls, (std::vector<std::string>{"caption Varnel", "bar 0/100", "status "}));
  EXPECT_TRUE(view.boxes.empty());
  EXPECT_EQ(logic->CurrentWorkspace().name, "Local");
  EXPECT_EQ(logic->CurrentWorkspace().data_dir, kDataFolder);
  EXPECT_TRUE(fs::is_directory("data"));
}

TEST_F(WindowLogicTest, ADataFolderThatCannotBeMadeGoesToTheErrorBox) {
  platform.fail_folders.insert(kDataFolder);
  platform.failure_reason = "Permission denied";
  auto logic = Open(view);
  ASSERT_EQ(view.boxes.size(), 1u);
  EXPECT_NE(view.boxes[0].find(kDataFolder), std::string::npos) << view.boxes[0];
  EXPECT_NE(view.boxes[0].find("Permission denied"), std::string::npos) << view.boxes[0];
}

// What the window says at each stage of either route, and at the end.
TEST_F(WindowLogicTest, TheStatusNamesTheStageAndTheScriptAtHand) {
  const struct {
    const char* route;
    std::string compiler;
    std::vector<std::string> painted;
  } cases[] = {
      {"built-in compiler", "",
       {"Listing Scripts | 0/1", "Packing Scripts | 0/2", "Packing File: a.lua | 1/2",
        "Packing File: b.lua | 2/2", "Finished | 2/2"}},
      // One unit per script on this route too: the program works on scratch
      // copies, so no stage copies source/ into data/ first.
      {"compiler program", STAND_IN_LUAC,
       {"Listing Scripts | 0/1", "Packing Scripts | 0/2", "Packing File: a.lua | 1/2",
        "Packing File: b.lua | 2/2", "Finished | 2/2"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.route);
    TempWorkspace workspace;
    workspace.Write("source/a.lua", "x = 1\n");
    workspace.Write("source/maps/b.lua", "y = 2\n");
    RecordingView view;
    clock.step = kFrameTime;  // every change a frame after the last paint
    auto logic = Open(view, c.compiler, "game");
    view.painted.clear();
    logic->OnPackClicked();
    ASSERT_TRUE(RunToEnd(*logic, view));
    EXPECT_EQ(view.painted, c.painted);
    EXPECT_EQ(Captions(view.calls),
              (std::vector<std::string>{"game \xE2\x80\x94 Varnel", "game \xE2\x80\x94 Varnel - Local",
                                        "game \xE2\x80\x94 Varnel"}));
    EXPECT_EQ(view.calls.back(), "drop input");
    EXPECT_TRUE(view.shown_lists.empty());
    EXPECT_TRUE(ReadFile(Native("data/maps/b.lua")).starts_with(kChunk));
  }
}

// However a pack ends, the status line says how, and problems open the
// problems window with every one of them in the result's order.
TEST_F(WindowLogicTest, TheEndIsNeverBlankAndProblemsAreListed) {
  const struct {
    const char* what;
    std::vector<std::pair<std::string, std::string>> files;  ///< none: no source folder
    const char* status;
    std::vector<std::string> problem_files;
  } cases[] = {
      {"all compiled", {{"source/a.lua", "x = 1"}}, "Finished", {}},
      {"no scripts", {{"source/notes.txt", "x"}}, "Finished: no scripts in source/", {}},
      {"no source folder", {}, "Done with 1 problem", {"(the workspace)"}},
      {"one problem", {{"source/a.lua", "x = 1"}, {"source/bad.lua", "FAIL"}},
       "Done with 1 problem", {"source/bad.lua"}},
      {"several, listed by file",
       {{"source/z.lua", "FAIL"}, {"source/a/b.lua", "FAIL"}, {"source/m.lua", "FAIL"},
        {"source/ok.lua", "x = 1"}},
       "Done with 3 problems", {"source/a/b.lua", "source/m.lua", "source/z.lua"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempWorkspace workspace;
    for (const auto& [path, text] : c.files) workspace.Write(path, text);
    RecordingView view;
    auto logic = Open(view);
    logic->OnPackClicked();
    ASSERT_TRUE(RunToEnd(*logic, view));
    EXPECT_EQ(logic->Status(), Native(c.status));
    EXPECT_EQ(view.painted.back().substr(0, view.painted.back().find(" | ")), Native(c.status));

    std::vector<std::string> files;
    for (const Problem& p : logic->Problems()) files.push_back(p.file);
    std::vector<std::string> expected;
    for (const std::string& f : c.problem_files) expected.push_back(Native(f));
    // A missing source folder is told of the workspace, named by its folder.
    if (c.files.empty()) expected[0] = CurrentFolder();
    EXPECT_EQ(files, expected);
    if (c.files.empty()) {
      ASSERT_EQ(logic->Problems().size(), 1u);
      EXPECT_EQ(logic->Problems()[0].kind, ProblemKind::kWorkspace);
    }

    if (expected.empty()) {
      EXPECT_TRUE(view.shown_lists.empty());
      EXPECT_EQ(std::count(view.calls.begin(), view.calls.end(), "status " + Native(c.status)), 1);
      continue;
    }
    // The window opens once, at the end, with the list the result gives;
    // the status line is a link to open it again.
    ASSERT_EQ(view.shown_lists.size(), 1u);
    EXPECT_EQ(view.calls.back(), "problems window");
    EXPECT_EQ(std::count(view.calls.begin(), view.calls.end(),
                         "status " + std::string(c.status) + " (link)"),
              1);
    const ProblemsList& list = view.shown_lists[0];
    EXPECT_EQ(list.heading, CountOfProblems(expected.size()));
    ASSERT_EQ(list.rows.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(list.rows[i], RowOf(logic->Problems()[i]));
    EXPECT_EQ(list.text, MakeProblemsList(logic->Problems()).text);
  }
}

TEST_F(WindowLogicTest, TheProblemsWindowOpensAgainAndOpensTheFiles) {
  workspace.Write("source/maps/bad.lua", "FAIL");
  auto logic = Open(view);
  logic->OnStatusClicked();  // no pack yet: nothing to show
  EXPECT_TRUE(view.shown_lists.empty());
  logic->OnPackClicked();
  ASSERT_TRUE(RunToEnd(*logic, view));
  ASSERT_EQ(view.shown_lists.size(), 1u);

  logic->OnStatusClicked();
  ASSERT_EQ(view.shown_lists.size(), 2u);
  EXPECT_EQ(view.shown_lists[1].rows, view.shown_lists[0].rows);

  logic->OnProblemActivated(0);
  logic->OnProblemActivated(1);  // no such row
  const std::string expected = NormalizeDir(CurrentFolder()) + Native("source/maps/bad.lua");
  EXPECT_EQ(view.opened, std::vector<std::string>{expected});
  EXPECT_TRUE(IsAbsolutePath(view.opened[0]));

  // The next pack closes the window and forgets the problems until it ends.
  workspace.Write("source/maps/bad.lua", "x = 1");
  view.calls.clear();
  logic->OnPackClicked();
  EXPECT_EQ(view.calls.front(), "close problems");
  EXPECT_TRUE(logic->Problems().empty());
  logic->OnStatusClicked();
  EXPECT_EQ(view.shown_lists.size(), 2u);
  ASSERT_TRUE(RunToEnd(*logic, view));
  EXPECT_EQ(logic->Status(), "Finished");
  EXPECT_EQ(std::count(view.calls.begin(), view.calls.end(), "status Finished"), 1)
      << "the link is gone";
}

// While a compiler is held at the gate the pack is running: a click starts
// no second pack, and a close waits for the end.
TEST_F(WindowLogicTest, DuringAPackClicksAreDroppedAndACloseWaitsForTheEnd) {
  workspace.Write("source/a.lua", "x = 1");
  workspace.Write("source/b.lua", "y = 2");
  auto logic = Open(view);
  HeldGate gate(platform);
  logic->OnPackClicked();
  ASSERT_TRUE(platform.WaitForArrivals(1));
  EXPECT_TRUE(logic->Busy());
  logic->OnPackClicked();  // a second click, as one made now would arrive
  EXPECT_FALSE(logic->OnCloseRequested());
  gate.Release();
  ASSERT_TRUE(RunToEnd(*logic, view));

  EXPECT_EQ(std::count(view.calls.begin(), view.calls.end(), "caption Varnel - Local"), 1);
  // The program is tried once on an empty script before the scripts.
  EXPECT_EQ(platform.Arrivals(), 3) << "one compiler run per script, one pack";
  EXPECT_EQ(view.calls.back(), "close");
  EXPECT_FALSE(logic->Busy());
  EXPECT_TRUE(logic->OnCloseRequested());
}

// The view is given the bar and the status line when they are painted, and
// only what changed; the title at once.
TEST_F(WindowLogicTest, TheViewIsGivenWhatChangedWhenItIsPainted) {
  auto logic = Open(view);
  clock.step = kFrameTime;  // every change is painted
  view.calls.clear();
  logic->ShowEvent(event::Started{"Local"});
  logic->ShowEvent(event::StageStarted{Stage::kCopying, 100});
  auto copied = [&](const std::string& name, int32_t done) {
    logic->ShowEvent(event::ScriptDone{Stage::kCopying, Native("data/" + name),
                                       Native("source/" + name), Outcome::kCopied, "", done});
  };
  copied("a.lua", 1);
  copied("b/a.lua", 1);
  copied("new\nline.lua", 2);
  EXPECT_EQ(view.calls, (std::vector<std::string>{
                            "caption Varnel - Local",
                            "status Copying Source Files", "repaint",
                            "bar 1/100", "status Copying File: a.lua", "repaint",
                            "repaint",
                            "bar 2/100", "status Copying File: new\xEF\xBF\xBDline.lua", "repaint"}));
}

// Changes closer together than a frame are painted together: at once for a
// new title, stage or end, else when the frame is over, by the view's timer.
TEST_F(WindowLogicTest, ChangesWithinAFramePaintTogether) {
  auto logic = Open(view);
  view.calls.clear();
  view.painted.clear();
  const auto start = clock.now;
  auto at = [&](int ms) { clock.now = start + std::chrono::milliseconds(ms); };
  auto done = [&](const char* file, int32_t position) {
    logic->ShowEvent(event::ScriptDone{Stage::kCopying, Native(std::string("data/") + file),
                                       Native(std::string("source/") + file), Outcome::kCopied,
                                       "", position});
  };
  at(0), logic->ShowEvent(event::Started{"Local"});
  at(0), logic->ShowEvent(event::StageStarted{Stage::kCopying, 5});  // a new stage
  at(1), done("a.lua", 1);  // the first script of a stage
  at(2), done("b.lua", 2);  // within the frame: waits, and the view is asked to call back
  at(3), done("c.lua", 3);  // waits with it
  logic->OnFrameDue();      // the view's timer
  logic->OnFrameDue();      // nothing waits any more
  at(30), done("d.lua", 4);  // a frame after the last paint
  at(31), done("e.lua", 5);
  at(47), logic->OnFrameDue();
  PackResult result;
  result.scripts = result.done = 5;
  at(48), logic->ShowEvent(event::Finished{result});
  EXPECT_EQ(view.painted, (std::vector<std::string>{
                              "Copying Source Files | 0/5",
                              "Copying File: a.lua | 1/5",
                              "Copying File: c.lua | 3/5",
                              "Copying File: d.lua | 4/5",
                              "Copying File: e.lua | 5/5",
                              "Finished | 5/5",
                          }));
  std::vector<std::string> later;
  for (const std::string& call : view.calls)
    if (call.starts_with("paint later")) later.push_back(call);
  EXPECT_EQ(later, (std::vector<std::string>{"paint later 15 ms", "paint later 15 ms"}));
}

}  // namespace
}  // namespace varnel::app
