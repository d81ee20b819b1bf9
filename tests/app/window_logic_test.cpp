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
#include <thread>

#include "console.h"
#include "files.h"
#include "stand_in_chunk.h"
#include "gated_platform.h"
#include "pack_problem.h"

namespace varnel::app {
namespace {

using varnel::testing::PackProblem;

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
  // Grouped as the command line groups its numbers.
  EXPECT_EQ(CountOfProblems(12345), "12,345 problems");
  EXPECT_EQ(CountOfProblems(1000000), GroupedNumber(1000000) + " problems");

  std::vector<Problem> problems = {
      PackProblem(ProblemKind::kCompile, "source/z.lua", "", 3,
                  "'=' expected near `x'", ""),
      PackProblem(ProblemKind::kFile, "source/a\nb.lua", "", 0,
                  "Permission denied", ""),
      PackProblem(ProblemKind::kCompiler, "source/m.lua", "data/m.lua", 0,
                  "luac failed\nwith more", "  details"),
  };
  ProblemsList list = MakeProblemsList(problems);
  EXPECT_EQ(list.heading, "3 problems");
  EXPECT_EQ(list.rows, (std::vector<ProblemRow>{
                           {"source/z.lua", "3", "error", "'=' expected near `x'"},
                           {"source/a\xEF\xBF\xBD" "b.lua", "", "error", "Permission denied"},
                           {"source/m.lua", "", "error", "luac failed"},
                       }));
  std::string text;
  for (const Problem& p : problems) text += DescribeProblem(p) + "\n";
  EXPECT_EQ(list.text, text);
  EXPECT_EQ(MakeProblemsList({problems[0]}).heading, "1 problem");

  // Warnings follow the problems, with their kind, check and frame.
  Problem warning;
  warning.kind = ProblemKind::kCompile;
  warning.severity = Severity::kWarning;
  warning.file = "source/w.lua";
  warning.line = 2;
  warning.column = 7;
  warning.length = 1;
  warning.check = "unused-local";
  warning.message = "unused variable 'a'";
  warning.excerpt = "local a = 1";
  list = MakeProblemsList({problems[0]}, {warning, warning});
  EXPECT_EQ(list.heading, "1 problem, 2 warnings");
  ASSERT_EQ(list.rows.size(), 3u);
  EXPECT_EQ(list.rows[1], (ProblemRow{"source/w.lua", "2", "warning",
                                      "unused variable 'a' [unused-local]"}));
  EXPECT_NE(list.text.find("source/w.lua:2:7: warning: unused variable 'a' [unused-local]\n"
                           "    2 | local a = 1\n"
                           "      |       ^\n"),
            std::string::npos)
      << list.text;
  // The detail under the list: the row whole, with its frame.
  EXPECT_EQ(DetailOf(list, 1),
            "source/w.lua:2:7: warning: unused variable 'a' [unused-local]\n"
            "    2 | local a = 1\n"
            "      |       ^");
  EXPECT_EQ(DetailOf(list, 0), "source/z.lua:3: '=' expected near `x'");
  EXPECT_EQ(DetailOf(list, 3), "");
  EXPECT_EQ(MakeProblemsList({}, {warning}).heading, "1 warning");
  EXPECT_EQ(CountOfProblemsAndWarnings(2, 0), "2 problems");
  EXPECT_EQ(CountOfProblemsAndWarnings(0, 0), "0 problems");
}

// Records what the logic tells it, and what each repaint shows as
// "STATUS | VALUE/MAXIMUM"; the pack's posts are counted for the test's
// thread to wait on.
class RecordingView : public WindowView {
 public:
  void ShowCaption(const std::string& text) override { calls.push_back("caption " + text); }
  void ShowBar(BarShown bar) override {
    bar_ = bar.busy ? "busy" : std::to_string(bar.value) + "/" + std::to_string(bar.maximum);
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
  void ShowButton(const std::string& text, bool enabled) override {
    button = text + (enabled ? "" : " (disabled)");
    calls.push_back("button " + button);
  }
  void ShowPackOnSave(bool checked, bool enabled) override {
    pack_on_save = std::string(checked ? "on" : "off") + (enabled ? "" : " (disabled)");
    calls.push_back("pack on save " + pack_on_save);
  }
  void ShowProblems(const ProblemsList& list) override {
    calls.push_back("problems window");
    shown_lists.push_back(list);
  }
  void UpdateProblems(const ProblemsList& list, bool open) override {
    calls.push_back(open ? "problems updated (open)" : "problems updated");
    shown_lists.push_back(list);
  }
  void ShowProblemsMessage(const std::string& text) override { message = text; }
  void CloseProblems() override { calls.push_back("close problems"); }
  bool OpenFile(const std::string& path) override {
    opened.push_back(path);
    return open_succeeds;
  }
  std::string StartProgram(const std::vector<std::string>& argv) override {
    started.push_back(argv);
    return start_failure;
  }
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
  std::vector<std::vector<std::string>> started;
  bool open_succeeds = true;
  std::string start_failure;  ///< what StartProgram says
  std::string message;        ///< the problems window's message line
  std::string button, pack_on_save;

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
  workspace.Write("source/a.lua", "x = 1");
  auto logic = Open(view);
  EXPECT_EQ(view.calls, (std::vector<std::string>{"caption Varnel", "button Pack Scripts",
                                                  "pack on save off", "bar 0/100", "status "}));
  EXPECT_TRUE(view.boxes.empty());
  EXPECT_EQ(logic->CurrentWorkspace().name, "Local");
  EXPECT_EQ(logic->CurrentWorkspace().data_dir, kDataFolder);
  EXPECT_TRUE(fs::is_directory("data"));
}

// data/ is made only beside a source/: never in a folder that is no workspace.
TEST_F(WindowLogicTest, CreateMakesNothingInAFolderWithoutSource) {
  auto logic = Open(view);
  EXPECT_TRUE(view.boxes.empty());
  EXPECT_FALSE(fs::exists("data"));
}

TEST_F(WindowLogicTest, ADataFolderThatCannotBeMadeGoesToTheErrorBox) {
  workspace.Write("source/a.lua", "x = 1");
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
       {"Listing Scripts | busy", "Listing " + Native("source/") + " | busy",
        "Listing " + Native("source/maps/") + " | busy", "Listing " + Native("data/") + " | busy",
        "Packing Scripts | 0/2", "Packing File: a.lua | 1/2",
        "Packing File: b.lua | 2/2", "Finished | 2/2"}},
      // One unit per script on this route too: the program works on scratch
      // copies, so no stage copies source/ into data/ first.
      {"compiler program", STAND_IN_LUAC,
       {"Listing Scripts | busy", "Listing " + Native("source/") + " | busy",
        "Listing " + Native("source/maps/") + " | busy", "Listing " + Native("data/") + " | busy",
        "Packing Scripts | 0/2", "Packing File: a.lua | 1/2",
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
    EXPECT_NE(std::find(view.calls.begin(), view.calls.end(), "drop input"), view.calls.end());
    EXPECT_EQ(view.button, "Pack Scripts");
    EXPECT_TRUE(view.shown_lists.empty());
    EXPECT_TRUE(ReadFile(Native("data/maps/b.lua")).starts_with(kChunk));
  }
}

// Where the window's title keeps to the program's name (Windows), the
// problems window's still names the folder: two workspaces open are told apart.
TEST_F(WindowLogicTest, TheProblemsWindowNamesTheFolderWhenTheCaptionDoesNot) {
  workspace.Write("source/a.lua", "x = FAIL");
  WindowOptions options;
  options.pack.compiler = STAND_IN_LUAC;
  options.folder_name = "game";
  options.folder_in_caption = false;
  options.clock = clock.Reader();
  WindowLogic logic(view, platform, options);
  logic.OnCreate();
  logic.OnPackClicked();
  ASSERT_TRUE(RunToEnd(logic, view));
  EXPECT_EQ(Captions(view.calls),
            (std::vector<std::string>{"Varnel", "Varnel - Local", "Varnel"}));
  ASSERT_FALSE(view.shown_lists.empty());
  EXPECT_EQ(view.shown_lists.back().title, "Problems \xE2\x80\x94 game \xE2\x80\x94 Varnel");
}

// However a pack ends, the status line says how, and problems open the
// problems window with every one of them in the result's order.
TEST_F(WindowLogicTest, TheEndIsNeverBlankAndProblemsAreListed) {
  const struct {
    const char* what;
    std::vector<std::pair<std::string, std::string>> files;  ///< none: no source folder
    const char* status;
    std::vector<std::string> problem_files;
    size_t warnings = 0;
    std::string compiler = STAND_IN_LUAC;  ///< warnings come from the built-in one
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
      {"warnings only",
       {{"source/a.lua", "local unused = 1\npirnt(2)"}},
       "Finished with 2 warnings", {}, 2, ""},
      {"problems and warnings",
       {{"source/a.lua", "local unused = 1"}, {"source/bad.lua", "x = = 1"}},
       "Done with 1 problem, 1 warning", {"source/bad.lua"}, 1, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempWorkspace workspace;
    for (const auto& [path, text] : c.files) workspace.Write(path, text);
    RecordingView view;
    auto logic = Open(view, c.compiler);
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
    EXPECT_EQ(logic->Warnings().size(), c.warnings);
    if (c.files.empty()) {
      ASSERT_EQ(logic->Problems().size(), 1u);
      EXPECT_EQ(logic->Problems()[0].kind, ProblemKind::kWorkspace);
    }

    if (expected.empty()) {
      // Warnings alone do not open the window; the status is a link to them.
      EXPECT_TRUE(view.shown_lists.empty());
      EXPECT_EQ(std::count(view.calls.begin(), view.calls.end(),
                           "status " + Native(c.status) + (c.warnings ? " (link)" : "")),
                1);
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
    EXPECT_EQ(list.heading, CountOfProblemsAndWarnings(expected.size(), c.warnings));
    ASSERT_EQ(list.rows.size(), expected.size() + c.warnings);
    for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(list.rows[i], RowOf(logic->Problems()[i]));
    for (size_t i = 0; i < c.warnings; ++i)
      EXPECT_EQ(list.rows[expected.size() + i], RowOf(logic->Warnings()[i]));
    EXPECT_EQ(list.text, MakeProblemsList(logic->Problems(), logic->Warnings()).text);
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

// While a compiler is held at the gate the pack is running: the button
// reads Stop, and its click or a close stops the pack once the script at
// hand is whole; a close then closes the window, without the problems window.
TEST_F(WindowLogicTest, StopAndCloseEndAPackWithEveryScriptWhole) {
  const struct {
    const char* how;
    bool close;
    const char* status;
    const char* last_call;
  } cases[] = {
      {"Stop", false, "Stopped", "pack on save off"},
      {"a close", true, "Stopped", "close"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.how);
    TempWorkspace workspace;
    workspace.Write("source/a.lua", "x = 1");
    workspace.Write("source/b.lua", "y = 2");
    workspace.Write("data/a.lua", StandInChunk("x = 0"));  // an earlier pack's
    GatedPlatform platform;
    RecordingView view;
    WindowOptions options;
    options.pack.compiler = STAND_IN_LUAC;
    options.pack.jobs = 1;
    auto logic = std::make_unique<WindowLogic>(view, platform, options);
    logic->OnCreate();
    HeldGate gate(platform);
    platform.LetThrough(1);  // the program's trial run
    logic->OnPackClicked();
    EXPECT_EQ(view.button, "Stop");
    EXPECT_EQ(view.pack_on_save, "off (disabled)");
    ASSERT_TRUE(platform.WaitForArrivals(2));  // a.lua, held
    EXPECT_TRUE(logic->Busy());
    if (c.close) {
      EXPECT_FALSE(logic->OnCloseRequested());
    } else {
      logic->OnPackClicked();
      logic->OnPackClicked();  // a second click on "Stopping" does nothing more
    }
    EXPECT_EQ(logic->Status(), "Stopping\xE2\x80\xA6");
    EXPECT_EQ(view.button, "Stop (disabled)");
    gate.Release();
    ASSERT_TRUE(RunToEnd(*logic, view));

    // The program is tried once on an empty script, then on a.lua.
    EXPECT_EQ(platform.Arrivals(), 2) << "no script starts after the stop";
    const std::string a = ReadFile(Native("data/a.lua"));
    EXPECT_TRUE(a == StandInChunk("x = 0") || a == StandInChunk("x = 1"))
        << "the script at hand is as it was or whole: " << a;
    EXPECT_FALSE(fs::exists(PathOf(Native("data/b.lua")))) << "never started, never written";
    EXPECT_EQ(logic->Status(), c.status);
    EXPECT_EQ(view.calls.back(), c.last_call);
    EXPECT_TRUE(view.shown_lists.empty());
    EXPECT_FALSE(logic->Busy());
    EXPECT_TRUE(logic->OnCloseRequested());
  }
}

// During the walk nothing is known of the scripts: the bar is busy and the
// status line names the folder listed, painted at display rate.
TEST_F(WindowLogicTest, TheWalkShowsABusyBarAndTheFolderListed) {
  auto logic = Open(view);
  view.calls.clear();
  view.painted.clear();
  const auto start = clock.now;
  auto at = [&](int ms) { clock.now = start + std::chrono::milliseconds(ms); };
  at(0), logic->ShowEvent(event::StageStarted{Stage::kListing, 0});
  at(1), logic->ShowEvent(event::Listing{Native("source/")});
  at(2), logic->ShowEvent(event::Listing{Native("source/a/")});  // within the frame: waits
  at(3), logic->ShowEvent(event::Listing{Native("source/b/")});
  at(20), logic->OnFrameDue();
  at(40), logic->ShowEvent(event::StageStarted{Stage::kPacking, 4});
  EXPECT_EQ(view.painted, (std::vector<std::string>{
                              "Listing Scripts | busy",
                              "Listing " + Native("source/") + " | busy",
                              "Listing " + Native("source/b/") + " | busy",
                              "Packing Scripts | 0/4",
                          }));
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

// Changes as a test hands them over: a wait for changes blocks until the
// test reports some or the watch is woken; a wait for more of a burst gets
// nothing, so each report is packed as a batch of its own. `slot` points at
// the watch while it lives and is null once the logic has ended it.
class FakeWatch : public Watcher {
 public:
  FakeWatch(std::atomic<int>& wakes, FakeWatch*& slot) : wakes(wakes), slot_(slot) {
    slot_ = this;
  }
  ~FakeWatch() override { slot_ = nullptr; }
  Result<std::vector<WatchEvent>> Wait(int timeout_ms) override {
    std::unique_lock<std::mutex> lock(mutex_);
    if (timeout_ms >= 0) return std::vector<WatchEvent>{};
    changed_.wait(lock, [this] { return woken_ || !pending_.empty(); });
    woken_ = false;
    return std::exchange(pending_, {});
  }
  void Wake() override {
    std::lock_guard<std::mutex> lock(mutex_);
    woken_ = true;
    ++wakes;
    changed_.notify_all();
  }
  void Report(WatchEvent event) {
    std::lock_guard<std::mutex> lock(mutex_);
    pending_.push_back(std::move(event));
    changed_.notify_all();
  }
  std::atomic<int>& wakes;  ///< outlives the watch, which the logic ends

 private:
  FakeWatch*& slot_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<WatchEvent> pending_;
  bool woken_ = false;
};

class PackOnSaveTest : public WindowLogicTest {
 protected:
  std::unique_ptr<WindowLogic> OpenWatched() {
    WindowOptions options;
    options.pack.jobs = 1;  // the built-in compiler
    options.folder_name = "game";
    options.clock = clock.Reader();
    options.time_of_day = [] { return std::string("12:00:00"); };
    options.watch = [this](const std::string& root) -> Result<std::unique_ptr<Watcher>> {
      roots.push_back(root);
      return std::unique_ptr<Watcher>(std::make_unique<FakeWatch>(wakes, watch));
    };
    auto logic = std::make_unique<WindowLogic>(view, platform, options);
    logic->OnCreate();
    return logic;
  }
  // Hands the watch's posts to the logic until the status line reads `status`.
  ::testing::AssertionResult UntilStatus(WindowLogic& logic, const std::string& status) {
    while (logic.Status() != status) {
      if (!view.WaitForPost())
        return ::testing::AssertionFailure() << "still \"" << logic.Status() << "\", not \""
                                             << status << "\"";
      logic.OnPackEvents();
    }
    return ::testing::AssertionSuccess();
  }
  void Save(const std::string& relative, const std::string& text) {
    workspace.Write("source/" + relative, text);
    watch->Report({WatchEvent::Kind::kFileChanged, Native("source/" + relative), {}});
  }
  std::vector<std::string> ListedFiles() {
    std::vector<std::string> files;
    for (const ProblemRow& row : view.shown_lists.back().rows) files.push_back(row.file);
    return files;
  }
  bool LockIsFree() {
    auto lock = platform.LockFolder(kDataFolder);
    return static_cast<bool>(lock);
  }

  std::vector<std::string> roots;
  std::atomic<int> wakes{0};
  FakeWatch* watch = nullptr;
};

std::string Watching(const std::string& count) {
  return "Watching " + Native("source/") + " \xE2\x80\x94 " + count +
         " \xC2\xB7 last pack 12:00:00";
}

// The warnings of the whole workspace show with its problems after each
// batch, counted in the status line, which opens the list; warnings alone
// do not open it, as after a pack.
TEST_F(PackOnSaveTest, EachBatchShowsTheWholeWorkspacesWarnings) {
  workspace.Write("source/a.lua", "local unused = 1\n");
  workspace.Write("source/b.lua", "x = 1\n");
  auto logic = OpenWatched();
  logic->OnPackOnSaveToggled(true);
  ASSERT_TRUE(UntilStatus(*logic, Watching("1 warning")));
  EXPECT_EQ(ListedFiles(), std::vector<std::string>{Native("source/a.lua")});
  EXPECT_EQ(view.calls.back(), "problems updated");
  const struct {
    const char* what;
    std::function<void()> edit;
    std::string count;                // in the status line and the list's heading
    std::vector<std::string> listed;  // problems first, then warnings
    std::string call;
  } steps[] = {
      {"another script broken", [&] { Save("b.lua", "x = = 1\n"); }, "1 problem, 1 warning",
       {Native("source/b.lua"), Native("source/a.lua")}, "problems updated (open)"},
      {"the warning mended", [&] { Save("a.lua", "a = 1\n"); }, "1 problem",
       {Native("source/b.lua")}, "problems updated"},
      {"a new warning", [&] { Save("b.lua", "local y = 1\n"); }, "1 warning",
       {Native("source/b.lua")}, "problems updated"},
      // the list is not made again
      {"saved as it was", [&] { Save("b.lua", "local y = 1\n"); }, "1 warning",
       {Native("source/b.lua")}, ""},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    const size_t calls = view.calls.size();
    step.edit();
    // until the batch's own end is shown (the status line may read so already)
    auto ended = [&] {
      for (size_t i = calls; i < view.calls.size(); ++i)
        if (view.calls[i].starts_with("status " + Watching(step.count))) return true;
      return false;
    };
    while (!ended()) {
      ASSERT_TRUE(view.WaitForPost()) << logic->Status();
      logic->OnPackEvents();
    }
    EXPECT_EQ(ListedFiles(), step.listed);
    const auto updates = std::count_if(view.calls.begin() + static_cast<long>(calls),
                                       view.calls.end(),
                                       [](const std::string& c) { return c.starts_with("problems"); });
    if (step.call.empty()) {
      EXPECT_EQ(updates, 0);
    } else {
      EXPECT_EQ(updates, 1);
      EXPECT_EQ(view.calls.back(), step.call);
    }
    EXPECT_EQ(view.shown_lists.back().heading, step.count);
  }
  logic->OnPackOnSaveToggled(false);
}

// Each batch shows the whole workspace's problems: a new one joins those
// still there, a fixed or removed script's leave, the list is updated in
// place and opens (without the focus) only when problems appear.
TEST_F(PackOnSaveTest, EachBatchShowsTheWholeWorkspacesProblems) {
  workspace.Write("source/a.lua", "x = 1\n");
  workspace.Write("source/b.lua", "x = = 1\n");
  auto logic = OpenWatched();
  logic->OnPackOnSaveToggled(true);
  EXPECT_TRUE(logic->Watching());
  EXPECT_EQ(roots, std::vector<std::string>{Native("source/")});
  EXPECT_EQ(view.pack_on_save, "on");
  EXPECT_EQ(view.button, "Pack Scripts (disabled)");
  ASSERT_TRUE(UntilStatus(*logic, Watching("1 problem")));
  EXPECT_EQ(ListedFiles(), std::vector<std::string>{Native("source/b.lua")});
  EXPECT_EQ(view.calls.back(), "problems updated (open)");
  EXPECT_EQ(view.shown_lists.back().title, "Problems \xE2\x80\x94 game \xE2\x80\x94 Varnel");
  EXPECT_TRUE(ReadFile(Native("data/a.lua")).starts_with(kChunk));
  EXPECT_FALSE(LockIsFree()) << "the workspace stays locked while watching";

  const struct {
    const char* what;
    std::function<void()> edit;
    std::string status;
    std::vector<std::string> listed;
  } steps[] = {
      {"another script broken", [&] { Save("c.lua", "y = = 2\n"); }, Watching("2 problems"),
       {Native("source/b.lua"), Native("source/c.lua")}},
      {"one fixed", [&] { Save("b.lua", "x = 2\n"); }, Watching("1 problem"),
       {Native("source/c.lua")}},
      {"the broken one removed",
       [&] {
         fs::remove("source/c.lua");
         watch->Report({WatchEvent::Kind::kRemoved, Native("source/c.lua"), {}});
       },
       Watching("no problems"), {}},
      {"broken again", [&] { Save("a.lua", "z = = 3\n"); }, Watching("1 problem"),
       {Native("source/a.lua")}},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    step.edit();
    ASSERT_TRUE(UntilStatus(*logic, step.status));
    EXPECT_EQ(ListedFiles(), step.listed);
    std::vector<std::string> files;
    for (const Problem& p : logic->Problems()) files.push_back(p.file);
    EXPECT_EQ(files, step.listed);
  }
  // Opened without the focus when problems appeared; else only updated.
  std::vector<std::string> updates;
  for (const std::string& call : view.calls)
    if (call.starts_with("problems")) updates.push_back(call);
  EXPECT_EQ(updates, (std::vector<std::string>{"problems updated (open)", "problems updated",
                                               "problems updated", "problems updated",
                                               "problems updated (open)"}));
  EXPECT_EQ(ReadFile(Native("data/b.lua")).find("x = 2"), std::string::npos);
  EXPECT_TRUE(ReadFile(Native("data/b.lua")).starts_with(kChunk));

  // Off: the watch ends and lets the workspace go.
  logic->OnPackOnSaveToggled(false);
  EXPECT_FALSE(logic->Watching());
  EXPECT_EQ(view.pack_on_save, "off");
  EXPECT_EQ(view.button, "Pack Scripts");
  EXPECT_EQ(logic->Status(), "Pack on Save is off");
  EXPECT_TRUE(LockIsFree());
  EXPECT_EQ(watch, nullptr) << "the watch is ended";
  workspace.Write("source/a.lua", "w = 4\n");  // no longer followed
  logic->OnPackEvents();
  EXPECT_EQ(logic->Status(), "Pack on Save is off");
}

// Closing the window ends the watch at once, whether it waits for saves or
// is in the middle of its first pack.
TEST_F(PackOnSaveTest, ClosingTheWindowEndsTheWatch) {
  for (bool packing : {false, true}) {
    SCOPED_TRACE(packing ? "while packing" : "while waiting");
    TempWorkspace workspace;
    workspace.Write("source/a.lua", "x = 1\n");
    RecordingView fresh;
    std::unique_ptr<WindowLogic> logic;
    {
      WindowOptions options;
      options.pack.compiler = STAND_IN_LUAC;
      options.watch = [this](const std::string&) -> Result<std::unique_ptr<Watcher>> {
        return std::unique_ptr<Watcher>(std::make_unique<FakeWatch>(wakes, watch));
      };
      logic = std::make_unique<WindowLogic>(fresh, platform, options);
    }
    logic->OnCreate();
    HeldGate gate(platform);
    if (!packing) gate.Release();
    const int before = platform.Arrivals();  // counted before the watch can arrive
    logic->OnPackOnSaveToggled(true);
    ASSERT_TRUE(platform.WaitForArrivals(before + 1));
    // The close must not wait for the gate: it is released only after.
    std::thread release([&] {
      if (packing) {
        while (wakes == 0) std::this_thread::yield();
        gate.Release();
      }
    });
    EXPECT_TRUE(logic->OnCloseRequested());
    release.join();
    EXPECT_FALSE(logic->Watching());
    EXPECT_GE(wakes, 1);
    wakes = 0;
    EXPECT_TRUE(LockIsFree());
  }
}

// A watch that cannot start leaves Pack on Save off and says why.
TEST_F(PackOnSaveTest, AWatchThatCannotStartSaysWhy) {
  auto logic = OpenWatched();
  WindowOptions options;
  logic.reset();
  options.watch = [](const std::string& root) -> Result<std::unique_ptr<Watcher>> {
    return Error{ErrorKind::kMissing, root, "No such file or directory"};
  };
  logic = std::make_unique<WindowLogic>(view, platform, options);
  logic->OnCreate();
  logic->OnPackOnSaveToggled(true);
  EXPECT_FALSE(logic->Watching());
  EXPECT_EQ(view.pack_on_save, "off");
  ASSERT_EQ(logic->Problems().size(), 1u);
  EXPECT_EQ(logic->Problems()[0].message, "no source folder here, nothing to pack");
  EXPECT_EQ(view.calls.back().substr(0, 15), "pack on save of");
  EXPECT_EQ(view.shown_lists.size(), 1u);
}

TEST(EditorCommandTest, SplitsLikeAShellWithoutOne) {
  const struct {
    const char* pattern;
    int line;
    std::vector<std::string> argv;
  } cases[] = {
      {"code -g {file}:{line}", 7, {"code", "-g", "/w/a b.lua:7"}},
      {"vim +{line} {file}", 0, {"vim", "+1", "/w/a b.lua"}},
      {"kate", 3, {"kate", "/w/a b.lua"}},
      {"  \"/opt/My Editor/ed\"  --line={line} '{file}' ", 12,
       {"/opt/My Editor/ed", "--line=12", "/w/a b.lua"}},
      {"ed {file};rm -rf ~", 2, {"ed", "/w/a b.lua;rm", "-rf", "~"}},  // no shell: plain words
      {"ed {file} {file}", 2, {"ed", "/w/a b.lua", "/w/a b.lua"}},
      {"   ", 1, {}},
      {"\"\" {file}", 1, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pattern);
    EXPECT_EQ(EditorCommand(c.pattern, "/w/a b.lua", c.line), c.argv);
  }
}

// A double click opens the file at its line with VARNEL_EDITOR's command,
// else the desktop's application; a failure is said in the problems window
// and names VARNEL_EDITOR.
TEST_F(WindowLogicTest, ADoubleClickOpensTheFileAtItsLineOrSaysWhyNot) {
  workspace.Write("source/bad.lua", "\n\nx = = 1\n");
  const std::string file = NormalizeDir(CurrentFolder()) + Native("source/bad.lua");
  const struct {
    const char* what;
    std::string editor;
    bool opens;
    std::string start_failure;
    std::vector<std::vector<std::string>> started;
    std::vector<std::string> opened;
    bool message;
  } cases[] = {
      {"editor", "code -g {file}:{line}", true, "", {{"code", "-g", file + ":3"}}, {}, false},
      {"editor fails", "nosuch {file}", true, "No such file or directory",
       {{"nosuch", file}}, {}, true},
      {"desktop", "", true, "", {}, {file}, false},
      {"desktop has no application", "", false, "", {}, {file}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RecordingView view;
    view.open_succeeds = c.opens;
    view.start_failure = c.start_failure;
    view.message = "old";
    WindowOptions options;
    options.editor = c.editor;
    WindowLogic logic(view, platform, options);
    logic.OnCreate();
    logic.OnPackClicked();
    ASSERT_TRUE(RunToEnd(logic, view));
    ASSERT_EQ(logic.Problems().size(), 1u);
    logic.OnProblemActivated(0);
    EXPECT_EQ(view.started, c.started);
    EXPECT_EQ(view.opened, c.opened);
    if (c.message) {
      EXPECT_NE(view.message.find("VARNEL_EDITOR"), std::string::npos) << view.message;
      if (!c.start_failure.empty()) {
        EXPECT_NE(view.message.find(c.start_failure), std::string::npos);
      }
    } else {
      EXPECT_EQ(view.message, "");
    }
  }
}

TEST(CopiedRowsTest, TheSelectedRowsInTheListsOrder) {
  std::vector<Problem> problems = {
      PackProblem(ProblemKind::kCompile, "source/a.lua", "", 3, "bad", ""),
      PackProblem(ProblemKind::kFile, "source/b.lua", "", 0,
                  "Permission denied", ""),
      PackProblem(ProblemKind::kCompile, "source/c.lua", "", 9, "worse", ""),
  };
  ProblemsList list = MakeProblemsList(problems, {}, "game");
  EXPECT_EQ(list.title, "Problems \xE2\x80\x94 game \xE2\x80\x94 Varnel");
  EXPECT_EQ(MakeProblemsList(problems).title, "Problems \xE2\x80\x94 Varnel");
  const struct {
    std::vector<size_t> selected;
    std::string text;
  } cases[] = {
      {{}, ""},
      {{1}, "source/b.lua: Permission denied\n"},
      {{2, 0}, "source/a.lua:3: bad\nsource/c.lua:9: worse\n"},
      {{0, 1, 2}, list.text},
      {{1, 1, 7}, "source/b.lua: Permission denied\n"},  // repeated or out of range
  };
  for (const auto& c : cases) EXPECT_EQ(CopiedRows(list, c.selected), c.text);
}

}  // namespace
}  // namespace varnel::app
