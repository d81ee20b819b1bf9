// The window's logic without a toolkit: a view that records what it is told,
// over a real workspace through the test platform.
#include "window_logic.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "files.h"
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

// Records what the logic tells it; a test hooks the next repaint.
class RecordingView : public WindowView {
 public:
  void ShowCaption(const std::string& text) override { calls.push_back("caption " + text); }
  void ShowBar(BarShown bar) override {
    calls.push_back("bar " + std::to_string(bar.value) + "/" + std::to_string(bar.maximum));
  }
  void ShowStatus(const std::string& text) override { calls.push_back("status " + text); }
  void RepaintNow() override {
    calls.push_back("repaint");
    if (!on_next_repaint) return;
    auto hook = std::move(on_next_repaint);
    on_next_repaint = nullptr;
    hook();
  }
  void KeepAlive() override {}
  void DropQueuedInput() override { calls.push_back("drop input"); }
  void ShowErrorBox(const std::string& message) override { boxes.push_back(message); }
  void CloseWindow() override { calls.push_back("close"); }

  std::vector<std::string> calls;
  std::vector<std::string> boxes;
  std::function<void()> on_next_repaint;
};

class WindowLogicTest : public ::testing::Test {
 protected:
  WindowLogicTest() { logic.OnCreate(); }

  Workspace workspace;
  TestPlatform platform;
  RecordingView view;
  // The test platform's faked compiler program.
  WindowLogic logic{view, platform, {.compiler = "luac"}};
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
  WindowLogic other(other_view, failing, {});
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

TEST_F(WindowLogicTest, TheStatusLabelChangesOnlyForANewLine) {
  view.calls.clear();
  logic.SetStatusText("Copying File: a.lua");
  logic.SetStatusText("Copying File: a.lua");
  logic.SetStatusText("Copying File: new\nline.lua");
  EXPECT_EQ(view.calls, (std::vector<std::string>{"status Copying File: a.lua",
                                                  "status Copying File: new\xEF\xBF\xBDline.lua"}));
}

}  // namespace
}  // namespace varnel::app
