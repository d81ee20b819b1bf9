// The Qt window on the offscreen platform: built from the layout, driven by
// real packs over temporary workspaces with the stand-in compiler, on the
// pack's own threads while the event loop runs.
#include <QCheckBox>
#include <QClipboard>
#include <QFileDialog>
#include <QFontInfo>
#include <QFontMetrics>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>

#include "stand_in_chunk.h"
#include "console.h"
#include "files.h"
#include "gated_platform.h"
#include "qt_support.h"

namespace varnel::testing {
namespace {

using app::MainWindow;
using app::Role;
using namespace std::chrono_literals;

app::WindowOptions StandIn() {
  app::WindowOptions options;
  options.pack.compiler = STAND_IN_LUAC;
  options.pack.jobs = 1;  // scripts end in the plan's order
  return options;
}

// With a clock that moves a frame on at each reading: every change is painted.
app::WindowOptions EveryChangePainted() {
  app::WindowOptions options = StandIn();
  options.clock = [now = std::chrono::steady_clock::time_point{}]() mutable {
    return now += app::kFrameTime;
  };
  return options;
}

// Presses and releases the left button in the middle of `widget`, through
// the event queue, as a user's click arrives.
void PostClick(QWidget* widget) {
  QPointF at(widget->width() / 2.0, widget->height() / 2.0);
  for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease})
    QCoreApplication::postEvent(widget, new QMouseEvent(type, at, widget->mapToGlobal(at),
                                                        Qt::LeftButton, Qt::LeftButton,
                                                        Qt::NoModifier));
}

// A click that comes as the display server's do: to the window, which hands
// it to the control under the pointer.
void ClickThroughWindow(QWidget* widget) {
  QTest::mouseClick(widget->window()->windowHandle(), Qt::LeftButton, Qt::NoModifier,
                    widget->mapTo(widget->window(), widget->rect().center()));
}

class WindowTest : public ::testing::Test {
 protected:
  ~WindowTest() override {
    platform.Release();  // a pack held at the gate ends before the window waits for it
    window.reset();
  }

  void Open(app::WindowOptions options = StandIn()) {
    window = MainWindow::Create(platform, std::move(options));
    window->open_file = [this](const std::string& path) {
      opened.push_back(path);
      return true;
    };
    window->ShowFirst();
    QCoreApplication::processEvents();
  }
  ::testing::AssertionResult PackToEnd() {
    Button()->click();
    if (RunUntil([this] { return !window->Logic().Busy(); }))
      return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "the pack did not end; status: "
                                         << window->Logic().Status();
  }
  QWidget* Control(Role role) { return window->Control(role); }
  QLabel* Label() { return qobject_cast<QLabel*>(Control(Role::kStatusLabel)); }
  QProgressBar* Bar() { return qobject_cast<QProgressBar*>(Control(Role::kProgressBar)); }
  QPushButton* Button() { return qobject_cast<QPushButton*>(Control(Role::kPackButton)); }
  QCheckBox* Box() { return qobject_cast<QCheckBox*>(Control(Role::kWatchBox)); }

  Workspace workspace;
  GatedPlatform platform;
  std::unique_ptr<MainWindow> window;
  std::vector<std::string> opened;
};

// Every control stands where the layout puts it for the window's size.
void ExpectArranged(MainWindow* window) {
  std::vector<app::Size> current;
  for (size_t i = 0; i < app::kControlCount; ++i) {
    QWidget* control = window->Control(static_cast<Role>(i));
    current.push_back({control->width(), control->height()});
  }
  const app::Rects rects =
      app::ArrangeControls(app::MainLayout(), {window->width(), window->height()}, current);
  for (size_t i = 0; i < app::kControlCount; ++i) {
    SCOPED_TRACE(i);
    const app::Rect& r = rects[i];
    EXPECT_EQ(window->Control(static_cast<Role>(i))->geometry(),
              QRect(r.left, r.top, r.width, r.height));
  }
}

TEST_F(WindowTest, StartsAsLaidOut) {
  workspace.Write("source/a.lua", "x = 1\n");
  Open();
  EXPECT_EQ(window->windowTitle(), "Varnel");
  const app::Size design = app::MainLayout().window.client;
  EXPECT_EQ(window->size(), QSize(design.width, design.height));
  EXPECT_FALSE(window->windowIcon().isNull());
  ExpectArranged(window.get());

  QWidget* panel = Control(Role::kButtonPanel);
  EXPECT_EQ(panel->backgroundRole(), QPalette::Light);
  EXPECT_TRUE(panel->autoFillBackground());
  EXPECT_EQ(Button()->parentWidget(), panel);
  EXPECT_EQ(Box()->parentWidget(), panel);
  EXPECT_EQ(Button()->text(), "Pack Scripts");
  EXPECT_TRUE(Button()->isEnabled());
  EXPECT_EQ(Box()->text(), "Pack on &Save");
  EXPECT_FALSE(Box()->isChecked());
  EXPECT_EQ(Bar()->minimum(), 0);
  EXPECT_EQ(Bar()->maximum(), 100);
  EXPECT_EQ(Bar()->value(), 0);
  EXPECT_EQ(Label()->text(), "");
  EXPECT_EQ(window->Problems(), nullptr);

  // OnCreate has made the workspace's data folder.
  const varnel::Workspace& opened_workspace = window->Logic().CurrentWorkspace();
  EXPECT_EQ(opened_workspace.name, "Local");
  EXPECT_EQ(opened_workspace.data_dir, Native("data/"));
  EXPECT_EQ(opened_workspace.source_dir, Native("source/"));
  EXPECT_TRUE(fs::is_directory("data"));
}

// Any size asked for: at least the minimum, which shows every control
// whole, never taller than the design (no empty band), the controls where
// the layout puts them.
TEST_F(WindowTest, ResizingKeepsTheLayoutAndAMinimumSize) {
  Open();
  const app::Size least = app::MinimumClient(app::MainLayout());
  const int tallest = app::MaximumClientHeight(app::MainLayout());
  const QSize cases[] = {{800, 88}, {200, 88}, {480, 300}, {1920, 1017}, {10, 30}, {least.width, 88}};
  for (QSize asked : cases) {
    SCOPED_TRACE(::testing::Message() << asked.width() << "x" << asked.height());
    window->resize(asked);
    QCoreApplication::processEvents();
    EXPECT_EQ(window->size(), QSize(std::max(asked.width(), least.width), tallest));
    ExpectArranged(window.get());
    // Whole: the button, the check box, the status line and the bar.
    for (QWidget* control : {static_cast<QWidget*>(Button()), static_cast<QWidget*>(Box())})
      EXPECT_TRUE(Control(Role::kButtonPanel)->rect().contains(control->geometry()));
    for (QWidget* control : {static_cast<QWidget*>(Bar()), static_cast<QWidget*>(Label())})
      EXPECT_GE(control->y(), Control(Role::kSeparator)->geometry().bottom());
    EXPECT_LE(Bar()->geometry().right(), window->width() - 1);
    EXPECT_FALSE(Button()->geometry().intersects(Box()->geometry()));
  }
}

event::ScriptDone Packed(const std::string& name, int32_t done) {
  return {Stage::kPacking, Native("data/" + name), Native("source/" + name), Outcome::kCompiled,
          "", done};
}

// The label follows its text: a text wider than the window is neither
// wrapped nor shortened, only cut off at the window's edge.
TEST_F(WindowTest, StatusTextSizesTheLabelToOneFullLine) {
  Open(EveryChangePainted());
  const std::string name = std::string(120, 'w') + ".lua";
  window->Logic().ShowEvent((Packed(name, 1)));
  QFontMetrics metrics(Label()->font());
  EXPECT_EQ(Label()->text().toStdString(), "Packing File: " + name);
  EXPECT_GE(Label()->width(), metrics.horizontalAdvance(Label()->text()));
  EXPECT_GT(Label()->width(), window->width());
  EXPECT_LT(Label()->height(), 2 * metrics.lineSpacing());
  ExpectArranged(window.get());

  window->Logic().ShowEvent((Packed("a.lua", 2)));
  EXPECT_LT(Label()->width(), 200);
  ExpectArranged(window.get());
}

TEST_F(WindowTest, BarAcceptsEveryCount) {
  Open(EveryChangePainted());
  struct Case {
    int32_t maximum, position;
    bool full;
  } cases[] = {{0, 0, false}, {5, 7, true}, {5, 0, false}, {3, 3, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.position << " of " << c.maximum);
    window->Logic().ShowEvent(event::StageStarted{Stage::kPacking, c.maximum});
    window->Logic().ShowEvent((Packed("a.lua", c.position)));
    // A range of 0..0 would make Qt's bar an endless "busy" animation.
    EXPECT_GT(Bar()->maximum(), 0);
    EXPECT_EQ(Bar()->value(), c.full ? Bar()->maximum() : 0);
  }
}

// The label's text, the bar and the caption each time the label or the bar
// was painted (an empty label has no area to paint); consecutive repeats are
// dropped.
class PaintRecorder : public QObject {
 public:
  explicit PaintRecorder(MainWindow* window)
      : window_(window),
        label_(qobject_cast<QLabel*>(window->Control(Role::kStatusLabel))),
        bar_(qobject_cast<QProgressBar*>(window->Control(Role::kProgressBar))) {
    label_->installEventFilter(this);
    bar_->installEventFilter(this);
  }
  std::vector<std::string> states;

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) {
      std::string state = label_->text().toStdString() + " | " +
                          std::to_string(bar_->value()) + "/" +
                          std::to_string(bar_->maximum()) + " | " +
                          window_->windowTitle().toStdString();
      if (states.empty() || states.back() != state) states.push_back(state);
    }
    return false;
  }

 private:
  MainWindow* window_;
  QLabel* label_;
  QProgressBar* bar_;
};

// What reaches the screen during a real pack whose changes each come a frame
// after the last paint: every stage and script, under the pack's caption.
TEST_F(WindowTest, APackPaintsEveryStageThenRestoresTheCaption) {
  workspace.Write("source/a.lua", "x = 1\n");
  workspace.Write("source/b.lua", "y = 2\n");
  Open(EveryChangePainted());
  PaintRecorder recorder(window.get());
  ASSERT_TRUE(PackToEnd());

  const std::string during = " | Varnel - Local";
  EXPECT_EQ(recorder.states,
            (std::vector<std::string>{
                // The compiler program works on scratch copies: one unit per
                // script, no stage that copies source/ into data/ first.
                "Listing Scripts | 0/0" + during, "Listing " + Native("source/") + " | 0/0" + during,
                "Listing " + Native("data/") + " | 0/0" + during,
                "Packing Scripts | 0/2" + during, "Packing File: a.lua | 1/2" + during,
                "Packing File: b.lua | 2/2" + during, "Finished | 2/2 | Varnel"}));
  EXPECT_EQ(window->windowTitle(), "Varnel");
  EXPECT_EQ(ReadFile(Native("data/a.lua")), StandInChunk("x = 1\n"));
  EXPECT_EQ(ReadFile(Native("data/b.lua")), StandInChunk("y = 2\n"));
}

// A change that waits for its frame reaches the screen by the window's
// timer, even when nothing follows it.
TEST_F(WindowTest, AWaitingChangeIsPaintedOnTheNextFrame) {
  app::WindowOptions options = StandIn();
  options.clock = [] { return std::chrono::steady_clock::time_point{1h}; };
  Open(options);
  PaintRecorder recorder(window.get());
  window->Logic().ShowEvent((Packed("a.lua", 1)));
  window->Logic().ShowEvent((Packed("b.lua", 2)));
  EXPECT_EQ(recorder.states, std::vector<std::string>{"Packing File: a.lua | 1/100 | Varnel"});
  EXPECT_TRUE(RunUntil([&] { return recorder.states.size() > 1; }));
  EXPECT_EQ(recorder.states, (std::vector<std::string>{"Packing File: a.lua | 1/100 | Varnel",
                                                       "Packing File: b.lua | 2/100 | Varnel"}));
}

// While a compiler is held at the gate, the event loop runs: timers fire
// and the window is painted, but its input is dropped, so a click then
// starts no second pack; a click once it is over does.
TEST_F(WindowTest, TheEventLoopRunsDuringAPackAndInputIsDropped) {
  workspace.Write("source/a.lua", "x = 1\n");
  workspace.Write("source/b.lua", "y = 2\n");
  Open();
  platform.Hold();
  Button()->click();
  ASSERT_TRUE(platform.WaitForArrivals(1));

  bool fired = false;
  QTimer::singleShot(0, [&] { fired = true; });
  ASSERT_TRUE(RunUntil([&] { return fired; }));
  EXPECT_TRUE(window->Logic().Busy());
  EXPECT_TRUE(RunUntil([&] { return Label()->text() == "Packing Scripts"; }))
      << "the compiling stage was not shown: " << Label()->text().toStdString();
  EXPECT_EQ(window->windowTitle(), "Varnel - Local");

  // Every control but the button (which reads Stop) drops its input.
  PostClick(Box());
  QCoreApplication::postEvent(Box(), new QKeyEvent(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, " "));
  QCoreApplication::postEvent(Box(), new QKeyEvent(QEvent::KeyRelease, Qt::Key_Space, Qt::NoModifier, " "));
  PostClick(Label());
  QCoreApplication::processEvents();
  platform.Release();
  ASSERT_TRUE(RunUntil([&] { return !window->Logic().Busy(); }));
  QCoreApplication::processEvents();
  // One run per script and the one that tries the program first: one pack.
  EXPECT_EQ(platform.Arrivals(), 3) << "one compiler run per script: one pack";
  EXPECT_EQ(Label()->text(), "Finished");
  EXPECT_FALSE(Box()->isChecked());
  EXPECT_FALSE(window->Logic().Watching());

  // Both scripts changed, so that the record does not spare the next pack
  // their compiles.
  workspace.Write("source/a.lua", "x = 3\n");
  workspace.Write("source/b.lua", "y = 4\n");
  PostClick(Button());
  ASSERT_TRUE(RunUntil([&] { return platform.Arrivals() == 6 && !window->Logic().Busy(); }));
}

// After a pack with problems the problems window lists them all, in the
// result's order, says how many, copies them and opens their files; it opens
// again from the status line.
TEST_F(WindowTest, ProblemsAreListedInTheirOwnWindow) {
  const struct {
    const char* what;
    int failing;
  } cases[] = {{"one", 1}, {"thirty", 30}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Workspace workspace;
    for (int i = 0; i < c.failing; ++i)
      workspace.Write("source/bad" + std::to_string(100 + i) + ".lua", "FAIL\n");
    workspace.Write("source/good.lua", "x = 1\n");
    Open();
    window->move(20, 20);
    ASSERT_TRUE(PackToEnd());

    const std::string count = app::CountOfProblems(c.failing);
    EXPECT_EQ(Label()->text().toStdString(), "Done with " + count);
    EXPECT_TRUE(Label()->font().underline()) << "the status line is a link";
    EXPECT_EQ(window->windowTitle(), "Varnel");
    EXPECT_EQ(ReadFile(Native("data/good.lua")), StandInChunk("x = 1\n"));

    app::ProblemsWindow* problems = window->Problems();
    ASSERT_NE(problems, nullptr);
    EXPECT_TRUE(problems->isVisible());
    EXPECT_TRUE(problems->isWindow());
    const QRect main_outer = window->frameGeometry();
    EXPECT_EQ(problems->frameGeometry().topLeft(), main_outer.bottomLeft() + QPoint(0, 1 + 8))
        << "below the main window, covering none of it";
    EXPECT_EQ(problems->Heading()->text().toStdString(), count);
    QTreeWidget* list = problems->List();
    ASSERT_EQ(list->topLevelItemCount(), c.failing);
    for (int i = 0; i < c.failing; ++i) {
      QTreeWidgetItem* row = list->topLevelItem(i);
      EXPECT_EQ(row->text(0).toStdString(), Native("source/bad" + std::to_string(100 + i) + ".lua"));
      EXPECT_EQ(row->text(1), "1");
      EXPECT_FALSE(row->text(2).isEmpty());
    }

    // Resizable, with the list taking the room and the detail under it.
    problems->resize(700, 500);
    QCoreApplication::processEvents();
    EXPECT_GT(list->height(), 300);
    const QRect detail = problems->Detail()->geometry();
    EXPECT_EQ(detail.top(), list->geometry().bottom() + 1 + 8);
    EXPECT_GE(detail.height(), 4 * problems->Detail()->fontMetrics().lineSpacing());
    EXPECT_EQ(problems->CopyButton()->geometry().bottom(), 500 - 8 - 1);

    QGuiApplication::clipboard()->clear();
    problems->CopyButton()->click();
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(),
              app::MakeProblemsList(window->Logic().Problems()).text);

    opened.clear();
    emit list->itemActivated(list->topLevelItem(c.failing - 1), 0);
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_TRUE(opened[0].ends_with(Native("source/bad" + std::to_string(100 + c.failing - 1) + ".lua")))
        << opened[0];
    EXPECT_TRUE(IsAbsolutePath(opened[0]));

    problems->close();
    EXPECT_FALSE(problems->isVisible());
    PostClick(Label());
    ASSERT_TRUE(RunUntil([&] { return problems->isVisible(); }));
    EXPECT_EQ(list->topLevelItemCount(), c.failing);
    window.reset();
  }
}

TEST_F(WindowTest, AWorkspaceWithoutSourceIsAProblemNamingIt) {
  fs::remove_all("source");
  Open();
  ASSERT_TRUE(PackToEnd());
  EXPECT_EQ(Label()->text(), "Done with 1 problem");
  ASSERT_NE(window->Problems(), nullptr);
  EXPECT_EQ(window->Problems()->Heading()->text(), "1 problem");
  ASSERT_EQ(window->Problems()->List()->topLevelItemCount(), 1);
  EXPECT_TRUE(window->Problems()->List()->topLevelItem(0)->text(3).contains("source"));  // Problem
}

TEST_F(WindowTest, ADataFolderThatCannotBeMadeIsShownBeforeTheWindowOpens) {
  workspace.Write("source/a.lua", "x = 1\n");
  platform.fail_folders.insert(Native("data/"));
  platform.failure_reason = "Permission denied";
  ErrorBoxWatcher watcher;
  Open();

  const SeenBox& box = watcher.Seen();
  ASSERT_EQ(box.count, 1);
  EXPECT_EQ(box.title, "Varnel");
  EXPECT_EQ(box.icon, QMessageBox::Critical);
  EXPECT_TRUE(box.text.contains("Permission denied")) << box.text.toStdString();
  EXPECT_FALSE(box.main_window_visible);
  EXPECT_TRUE(window->isVisible());
  EXPECT_EQ(window->windowTitle(), "Varnel");
}

// During a pack the button reads Stop and is the one control that takes
// input; Stop, or closing the window, ends the pack once the script at hand
// is whole, and the close then takes effect.
TEST_F(WindowTest, StopOrCloseEndsAPack) {
  for (bool close : {false, true}) {
    SCOPED_TRACE(close ? "close" : "Stop");
    Workspace workspace;
    workspace.Write("source/a.lua", "x = 1\n");
    workspace.Write("source/b.lua", "y = 2\n");
    workspace.Write("data/a.lua", StandInChunk("x = 0\n"));  // an earlier pack's
    Open();
    platform.Hold();
    const int arrived = platform.Arrivals();
    platform.LetThrough(arrived + 1);  // the program's trial run
    Button()->click();
    ASSERT_TRUE(platform.WaitForArrivals(arrived + 2));  // a.lua, held
    EXPECT_EQ(Button()->text(), "Stop");
    EXPECT_TRUE(Button()->isEnabled());
    EXPECT_FALSE(Box()->isEnabled());
    if (close) {
      window->close();
    } else {
      ClickThroughWindow(Box());  // dropped: the pack runs
      ClickThroughWindow(Button());
    }
    ASSERT_TRUE(RunUntil([&] { return !Button()->isEnabled(); }));
    EXPECT_TRUE(window->isVisible());
    platform.Release();
    ASSERT_TRUE(RunUntil([&] { return !window->Logic().Busy(); }));
    EXPECT_EQ(platform.Arrivals(), arrived + 2) << "no script starts after the stop";
    const std::string a = ReadFile(Native("data/a.lua"));
    EXPECT_TRUE(a == StandInChunk("x = 0\n") || a == StandInChunk("x = 1\n"))
        << "the script at hand is as it was or whole: " << a;
    EXPECT_FALSE(fs::exists(PathOf(Native("data/b.lua")))) << "never started, never written";
    if (close) {
      EXPECT_TRUE(RunUntil([&] { return !window->isVisible(); }));
    } else {
      EXPECT_EQ(Label()->text(), "Stopped");
      EXPECT_EQ(Button()->text(), "Pack Scripts");
      EXPECT_FALSE(Box()->isChecked());
    }
    window.reset();
  }
}

// Alt+S ticks Pack on Save: the workspace is packed, then followed; a
// broken save shows in the status line and the problems window, a fix
// takes it out; clearing the box ends the watch.
TEST_F(WindowTest, PackOnSaveFollowsTheSourceFolder) {
  workspace.Write("source/a.lua", "x = 1\n");
  app::WindowOptions options;
  options.pack.jobs = 1;  // the built-in compiler
  options.time_of_day = [] { return std::string("12:00:00"); };
  Open(options);
  window->activateWindow();
  QTest::keyClick(window.get(), Qt::Key_S, Qt::AltModifier);
  ASSERT_TRUE(RunUntil([&] { return window->Logic().Watching(); }));
  EXPECT_TRUE(Box()->isChecked());
  EXPECT_FALSE(Button()->isEnabled());
  const QString watching = QString::fromUtf8("Watching ") + QString::fromStdString(Native("source/")) +
                           QString::fromUtf8(" \u2014 ");
  ASSERT_TRUE(RunUntil([&] { return Label()->text().startsWith(watching + "no problems"); }))
      << Label()->text().toStdString();
  EXPECT_TRUE(Label()->text().endsWith("12:00:00"));

  workspace.Write("source/a.lua", "x = = 1\n");
  ASSERT_TRUE(RunUntil([&] { return Label()->text().startsWith(watching + "1 problem"); }))
      << Label()->text().toStdString();
  ASSERT_NE(window->Problems(), nullptr);
  EXPECT_TRUE(window->Problems()->isVisible());
  EXPECT_EQ(window->Problems()->List()->topLevelItemCount(), 1);

  workspace.Write("source/a.lua", "x = 2\n");
  ASSERT_TRUE(RunUntil([&] { return Label()->text().startsWith(watching + "no problems"); }))
      << Label()->text().toStdString();
  EXPECT_EQ(window->Problems()->List()->topLevelItemCount(), 0);

  Box()->click();
  EXPECT_FALSE(window->Logic().Watching());
  EXPECT_TRUE(Button()->isEnabled());
}

// The problems window: titled with the workspace, sorted by a heading's
// click, Ctrl+A and Ctrl+C copy the rows, Escape closes it, a click on the
// status line brings it back, restored.
TEST_F(WindowTest, TheProblemsWindowSortsCopiesAndCloses) {
  workspace.Write("source/b.lua", "FAIL\n");
  workspace.Write("source/a.lua", "FAIL\n");
  workspace.Write("source/c.lua", "FAIL\n");
  app::WindowOptions options = StandIn();
  options.folder_name = "game";
  Open(options);
  ASSERT_TRUE(PackToEnd());
  app::ProblemsWindow* problems = window->Problems();
  ASSERT_NE(problems, nullptr);
  EXPECT_EQ(problems->windowTitle(), QString::fromUtf8("Problems \u2014 game \u2014 Varnel"));
  QTreeWidget* list = problems->List();
  ASSERT_EQ(list->topLevelItemCount(), 3);
  auto column0 = [&] {
    std::vector<std::string> files;
    for (int i = 0; i < list->topLevelItemCount(); ++i)
      files.push_back(list->topLevelItem(i)->text(0).toStdString());
    return files;
  };
  const std::vector<std::string> in_order{Native("source/a.lua"), Native("source/b.lua"),
                                          Native("source/c.lua")};
  EXPECT_EQ(column0(), in_order);
  list->sortByColumn(0, Qt::DescendingOrder);
  EXPECT_EQ(column0(), (std::vector<std::string>{in_order[2], in_order[1], in_order[0]}));

  // The double click follows the row, not its place on screen.
  emit list->itemActivated(list->topLevelItem(0), 0);
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_TRUE(opened[0].ends_with(in_order[2])) << opened[0];

  const std::vector<Problem>& all = window->Logic().Problems();
  list->setFocus();
  list->clearSelection();
  list->topLevelItem(0)->setSelected(true);  // c.lua
  QGuiApplication::clipboard()->clear();
  QTest::keyClick(list, Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), DescribeProblem(all[2]) + "\n");
  QTest::keyClick(list, Qt::Key_A, Qt::ControlModifier);
  QTest::keyClick(list, Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(),
            app::MakeProblemsList(all).text);

  QTest::keyClick(list, Qt::Key_Escape);
  EXPECT_FALSE(problems->isVisible());
  PostClick(Label());
  ASSERT_TRUE(RunUntil([&] { return problems->isVisible(); }));
  problems->showMinimized();
  ASSERT_TRUE(problems->windowState() & Qt::WindowMinimized);
  PostClick(Label());
  EXPECT_TRUE(RunUntil([&] { return !(problems->windowState() & Qt::WindowMinimized); }));
}

// Under the list, the current row whole in a font of fixed width: the
// message, its source line and the caret under the token; the first row
// until the user moves to another.
TEST_F(WindowTest, TheDetailShowsTheCurrentRowWithItsSourceLine) {
  workspace.Write("source/a.lua", "local n = #t\n");
  workspace.Write("source/b.lua", "for w in string.gmatch(s, \"%a+\") do print(w) end\n");
  Open(app::WindowOptions());  // the built-in compiler, which gives warnings
  ASSERT_TRUE(PackToEnd());
  app::ProblemsWindow* problems = window->Problems();
  ASSERT_NE(problems, nullptr);
  QTreeWidget* list = problems->List();
  ASSERT_EQ(list->topLevelItemCount(), 2);
  QPlainTextEdit* detail = problems->Detail();
  EXPECT_TRUE(QFontInfo(detail->font()).fixedPitch());
  EXPECT_TRUE(detail->isReadOnly());
  const std::vector<Problem>& errors = window->Logic().Problems();
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(detail->toPlainText().toStdString(), DescribeProblem(errors[0], true));
  EXPECT_TRUE(detail->toPlainText().contains("    1 | local n = #t\n      |           ^"))
      << detail->toPlainText().toStdString();

  list->setCurrentItem(list->topLevelItem(1));
  const std::string shown = detail->toPlainText().toStdString();
  EXPECT_TRUE(shown.starts_with(Native("source/b.lua") + ":1:10: warning: 'string.gmatch'"))
      << shown;
  EXPECT_TRUE(shown.ends_with("    1 | for w in string.gmatch(s, \"%a+\") do print(w) end\n"
                              "      |          ^~~~~~~~~~~~~"))
      << shown;

  // A pack that finds the same rows keeps the row the user is on.
  ASSERT_TRUE(PackToEnd());
  EXPECT_EQ(detail->toPlainText().toStdString(), shown);
  list->setCurrentItem(nullptr);
  EXPECT_EQ(detail->toPlainText(), "");
}

// The platform's folder chooser, answered the way a user answers it.
TEST(ChooseFolderTest, GivesTheChosenFolderOrNothingWhenCancelled) {
  TempDir dir;
  ScopedEnv config("XDG_CONFIG_HOME", dir.Dir() + "config");  // where Qt keeps its history
  const std::string folder = dir.Dir() + "caf\xC3\xA9";
  fs::create_directories(PathOf(folder));
  for (bool choose : {false, true}) {
    SCOPED_TRACE(choose ? "chosen" : "cancelled");
    QString title;
    QTimer answer;
    QObject::connect(&answer, &QTimer::timeout, [&] {
      auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
      if (!dialog) return;
      title = dialog->windowTitle();
      if (!choose) return dialog->reject();
      dialog->setDirectory(QString::fromStdString(folder));
      static_cast<QDialog*>(dialog)->accept();  // QFileDialog::accept, through its public base
    });
    answer.start(5);
    EXPECT_EQ(app::ChooseFolder("Choose the workspace", dir.Dir()), choose ? folder : "");
    EXPECT_EQ(title, "Choose the workspace");
  }
}

}  // namespace
}  // namespace varnel::testing

int main(int argc, char** argv) { return varnel::testing::RunQtTests(argc, argv, "offscreen"); }
