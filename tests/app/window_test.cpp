// The Qt window on the offscreen platform: built from the layout, driven by
// real packs over temporary workspaces with the stand-in compiler, on the
// pack's own threads while the event loop runs.
#include <QClipboard>
#include <QFileDialog>
#include <QFontMetrics>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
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

class WindowTest : public ::testing::Test {
 protected:
  ~WindowTest() override {
    platform.Release();  // a pack held at the gate ends before the window waits for it
    window.reset();
  }

  void Open(app::WindowOptions options = StandIn()) {
    window = MainWindow::Create(platform, std::move(options));
    window->open_file = [this](const std::string& path) { opened.push_back(path); };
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
  int LabelBottomGap() { return window->height() - Label()->geometry().bottom() - 1; }

  Workspace workspace;
  GatedPlatform platform;
  std::unique_ptr<MainWindow> window;
  std::vector<std::string> opened;
};

TEST_F(WindowTest, StartsAsLaidOut) {
  Open();
  EXPECT_EQ(window->windowTitle(), "Varnel");
  EXPECT_EQ(window->size(), QSize(480, 88));
  EXPECT_FALSE(window->windowIcon().isNull());

  QWidget* panel = Control(Role::kButtonPanel);
  ASSERT_TRUE(panel && Control(Role::kSeparator) && Button() && Bar() && Label());
  EXPECT_EQ(panel->geometry(), QRect(0, 0, 480, 41));
  EXPECT_EQ(panel->backgroundRole(), QPalette::Light);
  EXPECT_TRUE(panel->autoFillBackground());
  EXPECT_EQ(Control(Role::kSeparator)->geometry(), QRect(0, 41, 480, 3));
  EXPECT_EQ(Button()->parentWidget(), panel);
  EXPECT_EQ(Button()->geometry(), QRect(8, 8, 97, 25));
  EXPECT_EQ(Button()->text(), "Pack Scripts");
  EXPECT_EQ(Bar()->geometry(), QRect(8, 64, 465, 17));
  EXPECT_EQ(Bar()->minimum(), 0);
  EXPECT_EQ(Bar()->maximum(), 100);
  EXPECT_EQ(Bar()->value(), 0);
  EXPECT_EQ(Label()->text(), "");
  EXPECT_EQ(Label()->x(), 8);
  EXPECT_EQ(LabelBottomGap(), 27);
  EXPECT_EQ(window->Problems(), nullptr);

  // OnCreate has made the workspace's data folder.
  const varnel::Workspace& opened_workspace = window->Logic().CurrentWorkspace();
  EXPECT_EQ(opened_workspace.name, "Local");
  EXPECT_EQ(opened_workspace.data_dir, Native("data/"));
  EXPECT_EQ(opened_workspace.source_dir, Native("source/"));
  EXPECT_TRUE(fs::is_directory("data"));
}

TEST_F(WindowTest, ResizingKeepsAnchoredDistances) {
  Open();
  for (QSize client : {QSize(800, 300), QSize(200, 88)}) {
    SCOPED_TRACE(client.width());
    window->resize(client);
    QCoreApplication::processEvents();
    EXPECT_EQ(Bar()->geometry(), QRect(8, client.height() - 24, client.width() - 15, 17));
    EXPECT_EQ(Control(Role::kButtonPanel)->geometry(), QRect(0, 0, client.width(), 41));
    EXPECT_EQ(Button()->geometry(), QRect(8, 8, 97, 25));
    EXPECT_EQ(Label()->x(), 8);
    EXPECT_EQ(LabelBottomGap(), 27);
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
  EXPECT_EQ(Label()->x(), 8);
  EXPECT_EQ(LabelBottomGap(), 27);
  EXPECT_EQ(Bar()->geometry(), QRect(8, 64, 465, 17));

  window->Logic().ShowEvent((Packed("a.lua", 2)));
  EXPECT_LT(Label()->width(), 200);
  EXPECT_EQ(LabelBottomGap(), 27);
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
                "Listing Scripts | 0/1" + during,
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

  PostClick(Button());
  QCoreApplication::postEvent(Button(), new QKeyEvent(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, " "));
  QCoreApplication::postEvent(Button(), new QKeyEvent(QEvent::KeyRelease, Qt::Key_Space, Qt::NoModifier, " "));
  QCoreApplication::processEvents();
  platform.Release();
  ASSERT_TRUE(RunUntil([&] { return !window->Logic().Busy(); }));
  QCoreApplication::processEvents();
  // One run per script and the one that tries the program first: one pack.
  EXPECT_EQ(platform.Arrivals(), 3) << "one compiler run per script: one pack";
  EXPECT_EQ(Label()->text(), "Finished");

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

    // Resizable, with the list taking the room.
    problems->resize(700, 500);
    QCoreApplication::processEvents();
    EXPECT_GT(list->height(), 400);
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
  EXPECT_TRUE(window->Problems()->List()->topLevelItem(0)->text(2).contains("source"));
}

TEST_F(WindowTest, ADataFolderThatCannotBeMadeIsShownBeforeTheWindowOpens) {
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

// Closing the window during a pack waits for the pack to end.
TEST_F(WindowTest, CloseDuringPackTakesEffectAfterIt) {
  workspace.Write("source/a.lua", "x = 1\n");
  Open();
  PaintRecorder recorder(window.get());
  platform.Hold();
  Button()->click();
  ASSERT_TRUE(platform.WaitForArrivals(1));
  window->close();
  QCoreApplication::processEvents();
  EXPECT_TRUE(window->isVisible());
  platform.Release();
  ASSERT_TRUE(RunUntil([&] { return !window->isVisible(); }));
  EXPECT_EQ(recorder.states.back(), "Finished | 1/1 | Varnel");
  EXPECT_EQ(ReadFile(Native("data/a.lua")), StandInChunk("x = 1\n"));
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
