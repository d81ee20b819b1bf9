// The window's logic without a toolkit: a view that records what it is told,
// over a real workspace through the test platform.
#include "window_logic.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "files.h"
#include "progress.h"
#include "test_platform.h"

namespace varnel::app {
namespace {

using namespace varnel::testing;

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

TEST(WindowTitleTest, TheWorkspaceComesFirstWhenThereIsOne) {
  const struct {
    const char* caption;
    const char* workspace;
    const char* title;
  } cases[] = {
      {"Varnel", "", "Varnel"},
      {"Varnel - Local", "", "Varnel - Local"},
      {"Varnel", "game", "game \xE2\x80\x94 Varnel"},
      {"Varnel - Local", "game", "game \xE2\x80\x94 Varnel - Local"},
  };
  for (const auto& c : cases) EXPECT_EQ(WindowTitle(c.caption, c.workspace), c.title);
}

TEST(OneLineTest, EveryLineBreakBecomesAReplacementCharacter) {
  EXPECT_EQ(OneLine("Packing File: a\nb\r\nc.lua"),
            "Packing File: a\xEF\xBF\xBD" "b\xEF\xBF\xBD\xEF\xBF\xBD" "c.lua");
  EXPECT_EQ(OneLine("Finished"), "Finished");
}

std::string Lines(int count) {
  std::string text;
  for (int i = 1; i <= count; ++i) text += "line " + std::to_string(i) + "\n";
  return text;
}

TEST(ErrorBoxTextTest, LongMessagesAreCutAndKeptWholeAsDetails) {
  const struct {
    const char* what;
    std::string message;
    std::string text;
    bool cut;
  } cases[] = {
      {"one problem", "Compile(a.lua): failed\n", "Compile(a.lua): failed", false},
      {"blank ends dropped", "\n  x\n\n", "x", false},
      {"as many lines as fit", Lines(20), Lines(20).substr(0, Lines(20).size() - 1), false},
      {"one line more", Lines(21), Lines(20) + "\n... and 1 more lines.", true},
      {"many more", Lines(60), Lines(20) + "\n... and 40 more lines.", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ErrorBoxText box = MakeErrorBoxText(c.message);
    EXPECT_EQ(box.text, c.text);
    EXPECT_EQ(box.details, c.cut ? c.message.substr(0, c.message.size() - 1) : "");
  }
}

// Records what the logic tells it, and what each repaint shows as
// "STATUS | VALUE/MAXIMUM"; a test hooks the next repaint.
class RecordingView : public WindowView {
 public:
  void ShowCaption(const std::string& text) override { calls.push_back("caption " + text); }
  void ShowBar(BarShown bar) override {
    bar_ = std::to_string(bar.value) + "/" + std::to_string(bar.maximum);
    calls.push_back("bar " + bar_);
  }
  void ShowStatus(const std::string& text) override {
    status_ = text;
    calls.push_back("status " + text);
  }
  void RepaintNow() override {
    calls.push_back("repaint");
    painted.push_back(status_ + " | " + bar_);
    if (!on_next_repaint) return;
    auto hook = std::move(on_next_repaint);
    on_next_repaint = nullptr;
    hook();
  }
  void KeepAlive() override {}
  void PaintLater(std::chrono::milliseconds delay) override {
    calls.push_back("paint later " + std::to_string(delay.count()) + " ms");
  }
  void DropQueuedInput() override { calls.push_back("drop input"); }
  void ShowErrorBox(const std::string& message) override { boxes.push_back(message); }
  void CloseWindow() override { calls.push_back("close"); }

  std::vector<std::string> calls;
  std::vector<std::string> painted;
  std::vector<std::string> boxes;
  std::function<void()> on_next_repaint;

 private:
  std::string status_, bar_;
};

using namespace std::chrono_literals;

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

WindowOptions WithClock(TestClock& clock) {
  WindowOptions options;
  options.pack.compiler = "luac";  // the test platform fakes this program
  options.clock = clock.Reader();
  return options;
}

class WindowLogicTest : public ::testing::Test {
 protected:
  WindowLogicTest() {
    platform.listing_order = 1;
    logic.OnCreate();
  }

  Workspace workspace;
  TestPlatform platform;
  RecordingView view;
  TestClock clock;
  WindowLogic logic{view, platform, WithClock(clock)};
};

TEST_F(WindowLogicTest, CreateShowsTheIdleWindowAndSetsUpTheProject) {
  EXPECT_EQ(view.calls, (std::vector<std::string>{"caption Varnel", "bar 0/100", "status "}));
  EXPECT_TRUE(view.boxes.empty());
  EXPECT_EQ(logic.CurrentProject().name, "Local");
  EXPECT_EQ(logic.CurrentProject().data_dir, kDataFolder);
  EXPECT_TRUE(fs::is_directory("data"));
}

TEST_F(WindowLogicTest, AFailureInCreateGoesToTheErrorBox) {
  TestPlatform failing;
  failing.fail_folders.insert(kDataFolder);
  failing.throw_failures = true;
  RecordingView other_view;
  WindowLogic other(other_view, failing, WithClock(clock));
  other.OnCreate();
  EXPECT_EQ(other_view.boxes,
            std::vector<std::string>{"ForceFolders(" + std::string(kDataFolder) +
                                     "): injected failure"});
}

TEST_F(WindowLogicTest, APackNamesTheProjectInTheTitleThenRestoresIt) {
  workspace.Write("source/a.lua", "x = 1");
  view.calls.clear();
  logic.OnPackClicked();
  ASSERT_GE(view.calls.size(), 2u);
  EXPECT_EQ(view.calls.front(), "caption Varnel - Local");
  EXPECT_EQ(view.calls[view.calls.size() - 2], "caption Varnel");
  EXPECT_EQ(view.calls.back(), "drop input");
  EXPECT_TRUE(view.boxes.empty());
  EXPECT_EQ(ReadFile(Native("data/a.lua")), kChunk + "x = 1");
}

TEST_F(WindowLogicTest, EveryTitleNamesTheWorkspace) {
  workspace.Write("source/a.lua", "x = 1");
  WindowOptions options = WithClock(clock);
  options.workspace_name = "game";
  RecordingView named_view;
  WindowLogic named(named_view, platform, options);
  named.OnCreate();
  named.OnPackClicked();
  std::vector<std::string> titles;
  for (const std::string& call : named_view.calls)
    if (call.starts_with("caption ")) titles.push_back(call.substr(8));
  EXPECT_EQ(titles, (std::vector<std::string>{"game \xE2\x80\x94 Varnel",
                                              "game \xE2\x80\x94 Varnel - Local",
                                              "game \xE2\x80\x94 Varnel"}));
}

TEST_F(WindowLogicTest, ProblemsOrAFailureEndingThePackGoToTheErrorBox) {
  workspace.Write("source/bad.lua", "x = FAIL");
  logic.OnPackClicked();
  ASSERT_EQ(view.boxes.size(), 1u);
  EXPECT_NE(view.boxes[0].find(Native("source/bad.lua") + ":1: '=' expected"), std::string::npos)
      << view.boxes[0];

  // An exception ends the pack where it was: the title keeps the project.
  platform.fail_copies.insert(Native("data/bad.lua"));
  platform.throw_failures = true;
  view.calls.clear();
  logic.OnPackClicked();
  ASSERT_EQ(view.boxes.size(), 2u);
  EXPECT_EQ(view.boxes[1], "CopyFile(" + Native("data/bad.lua") + "): injected failure");
  EXPECT_EQ(std::count(view.calls.begin(), view.calls.end(), "caption Varnel"), 0);
  EXPECT_FALSE(logic.Busy());
}

TEST_F(WindowLogicTest, DuringAPackClicksAreIgnoredAndACloseWaitsForTheEnd) {
  workspace.Write("source/a.lua", "x = 1");
  int packs_seen = 0;
  bool busy_seen = false, close_allowed = true;
  view.on_next_repaint = [&] {
    busy_seen = logic.Busy();
    close_allowed = logic.OnCloseRequested();
    logic.OnPackClicked();  // a second click, as a queued one would arrive
  };
  logic.OnPackClicked();
  for (const std::string& call : view.calls)
    if (call == "caption Varnel - Local") ++packs_seen;
  EXPECT_EQ(packs_seen, 1);
  EXPECT_TRUE(busy_seen);
  EXPECT_FALSE(close_allowed);
  EXPECT_EQ(view.calls.back(), "close");
  EXPECT_FALSE(logic.Busy());
  EXPECT_TRUE(logic.OnCloseRequested());
}

// The view is given the bar and the status line when they are painted, and
// only what changed; the title at once.
TEST_F(WindowLogicTest, TheViewIsGivenWhatChangedWhenItIsPainted) {
  clock.step = kFrameTime;  // every report is painted
  view.calls.clear();
  logic.SetStatusText("Copying File: a.lua");
  logic.SetProgressPosition(1);
  logic.RepaintNow();
  logic.SetStatusText("Copying File: a.lua");
  logic.RepaintNow();
  logic.SetProgressMax(100);
  logic.SetStatusText("Copying File: new\nline.lua");
  logic.SetProjectName("Local");
  logic.RepaintNow();
  EXPECT_EQ(view.calls, (std::vector<std::string>{
                            "bar 1/100", "status Copying File: a.lua", "repaint",
                            "repaint",
                            "caption Varnel - Local",
                            "status Copying File: new\xEF\xBF\xBDline.lua", "repaint"}));
}

// Reports closer together than a frame are painted together: at once for a
// new title or stage, else when the frame is over, by the view's timer or in
// KeepAlive, whichever comes first.
TEST_F(WindowLogicTest, ReportsWithinAFramePaintTogether) {
  view.calls.clear();
  const auto start = clock.now;
  auto at = [&](int ms) { clock.now = start + std::chrono::milliseconds(ms); };
  auto report = [this](const char* file, int32_t position) {
    ShowProgress(logic, file, position, "Copying File");
  };
  at(0);
  logic.SetProjectName("Local");
  logic.SetProgressMax(5);
  logic.SetStatusText("Copying Source Files");
  logic.RepaintNow();  // a new title
  at(1), report("a.lua", 1);  // a new stage
  at(2), report("b.lua", 2);  // within the frame: waits, and the view is asked to call back
  at(3), report("c.lua", 3);  // waits with it
  logic.OnFrameDue();         // the view's timer
  logic.OnFrameDue();         // nothing waits any more
  at(30), report("d.lua", 4);  // a frame after the last paint
  at(31), report("e.lua", 5);
  at(40), logic.KeepAlive();  // too early
  at(47), logic.KeepAlive();  // the frame is over
  at(48), ShowProgress(logic, "Finished", 5, "");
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

// A whole pack: what is painted when every report comes within one frame of
// the last paint, and when each comes a frame later.
TEST_F(WindowLogicTest, APackPaintsTheFirstReportOfEachStageAndTheEnd) {
  const struct {
    const char* what;
    std::chrono::milliseconds step;
    const char* bad_script;
    std::vector<std::string> painted;
  } cases[] = {
      {"all in one frame", 0ms, nullptr,
       {"Copying Source Files | 0/3", "Copying File: a.lua | 1/3", " | 0/3",
        "Packing File: a.lua | 1/3", "Finished | 3/3"}},
      {"a frame apart", kFrameTime, nullptr,
       {"Copying Source Files | 0/3", "Copying File: a.lua | 1/3", "Copying File: b.lua | 2/3",
        "Copying File: c.lua | 3/3", " | 0/3", "Packing File: a.lua | 1/3",
        "Packing File: b.lua | 2/3", "Packing File: c.lua | 3/3", "Finished | 3/3"}},
      {"with a problem", 0ms, "x = FAIL",
       {"Copying Source Files | 0/3", "Copying File: a.lua | 1/3", " | 0/3",
        "Packing File: a.lua | 1/3", "Done with 1 problem | 3/3"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Workspace workspace;
    workspace.Write("source/a.lua", "x = 1");
    workspace.Write("source/b.lua", c.bad_script ? c.bad_script : "y = 2");
    workspace.Write("source/c.lua", "z = 3");
    logic.OnCreate();
    clock.step = c.step;
    view.painted.clear();
    logic.OnPackClicked();
    EXPECT_EQ(view.painted, c.painted);
    EXPECT_EQ(view.boxes.size(), c.bad_script ? 1u : 0u);
    view.boxes.clear();
  }
}

// A failure that ends the pack does not take the last report with it.
TEST_F(WindowLogicTest, AReportWaitingWhenAFailureEndsThePackIsPainted) {
  for (const char* name : {"a.lua", "b.lua", "c.lua"})
    workspace.Write("source/" + std::string(name), "x = 1");
  platform.fail_copies.insert(Native("data/c.lua"));
  platform.throw_failures = true;
  view.painted.clear();
  logic.OnPackClicked();
  ASSERT_EQ(view.boxes.size(), 1u);
  EXPECT_EQ(view.painted, (std::vector<std::string>{"Copying Source Files | 0/3",
                                                    "Copying File: a.lua | 1/3",
                                                    "Copying File: b.lua | 2/3"}));
}

}  // namespace
}  // namespace varnel::app
