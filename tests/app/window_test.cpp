// The Qt window on the offscreen platform: built from the layout, driven by a
// real pack over a temporary workspace with the stand-in compiler.
#include <QFileDialog>
#include <QFontMetrics>
#include <QLabel>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QThread>

#include "files.h"
#include "progress.h"
#include "qt_support.h"
#include "test_platform.h"

namespace varnel::testing {
namespace {

using app::MainWindow;
using app::Role;
using namespace std::chrono_literals;

app::WindowOptions StandIn() {
  app::WindowOptions options;
  options.pack.compiler = STAND_IN_LUAC;
  return options;
}

// With a clock that moves a frame on at each reading: every report is painted.
app::WindowOptions EveryReportPainted() {
  app::WindowOptions options = StandIn();
  options.clock = [now = std::chrono::steady_clock::time_point{}]() mutable {
    return now += app::kFrameTime;
  };
  return options;
}

class WindowTest : public ::testing::Test {
 protected:
  void Open(Platform& platform = RealPlatform(), app::WindowOptions options = StandIn()) {
    window = MainWindow::Create(platform, std::move(options));
    window->ShowFirst();
    QCoreApplication::processEvents();
  }
  QWidget* Control(Role role) { return window->Control(role); }
  QLabel* Label() { return qobject_cast<QLabel*>(Control(Role::kStatusLabel)); }
  QProgressBar* Bar() { return qobject_cast<QProgressBar*>(Control(Role::kProgressBar)); }
  QPushButton* Button() { return qobject_cast<QPushButton*>(Control(Role::kPackButton)); }
  int LabelBottomGap() { return window->height() - Label()->geometry().bottom() - 1; }

  Workspace workspace;
  std::unique_ptr<MainWindow> window;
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

  // OnCreate has set up the project and made the data folder.
  const Project& project = window->Logic().CurrentProject();
  EXPECT_EQ(project.name, "Local");
  EXPECT_EQ(project.data_dir, Native("data/"));
  EXPECT_EQ(project.source_dir, Native("source/"));
  EXPECT_TRUE(project.compile_list.empty());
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

// The label follows its text: a text wider than the window is neither
// wrapped nor shortened, only cut off at the window's edge.
TEST_F(WindowTest, StatusTextSizesTheLabelToOneFullLine) {
  Open(RealPlatform(), EveryReportPainted());
  const std::string text = "Packing File: " + std::string(120, 'w') + ".lua";
  window->Logic().SetStatusText(text);
  window->Logic().RepaintNow();
  QFontMetrics metrics(Label()->font());
  EXPECT_EQ(Label()->text().toStdString(), text);
  EXPECT_GE(Label()->width(), metrics.horizontalAdvance(Label()->text()));
  EXPECT_GT(Label()->width(), window->width());
  EXPECT_LT(Label()->height(), 2 * metrics.lineSpacing());
  EXPECT_EQ(Label()->x(), 8);
  EXPECT_EQ(LabelBottomGap(), 27);
  EXPECT_EQ(Bar()->geometry(), QRect(8, 64, 465, 17));

  window->Logic().SetStatusText("Finished");
  window->Logic().RepaintNow();
  EXPECT_LT(Label()->width(), 200);
  EXPECT_EQ(LabelBottomGap(), 27);
}

TEST_F(WindowTest, BarAcceptsEveryCount) {
  Open(RealPlatform(), EveryReportPainted());
  struct Case {
    int32_t maximum, position;
    bool full;
  } cases[] = {{0, 0, false}, {5, 7, true}, {5, 0, false}, {3, 3, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.position << " of " << c.maximum);
    window->Logic().SetProgressMax(c.maximum);
    window->Logic().SetProgressPosition(c.position);
    window->Logic().RepaintNow();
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
  PaintRecorder(MainWindow* window, std::function<void()> on_new_state = {})
      : window_(window),
        label_(qobject_cast<QLabel*>(window->Control(Role::kStatusLabel))),
        bar_(qobject_cast<QProgressBar*>(window->Control(Role::kProgressBar))),
        on_new_state_(std::move(on_new_state)) {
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
      if (states.empty() || states.back() != state) {
        states.push_back(state);
        if (on_new_state_) on_new_state_();
      }
    }
    return false;
  }

 private:
  MainWindow* window_;
  QLabel* label_;
  QProgressBar* bar_;
  std::function<void()> on_new_state_;
};

// The states painted during a pack whose reports come each a frame after the
// last paint, and all within one frame; the compiler is faked and the files
// are listed by name, so no wait and no event loop comes between reports.
TEST_F(WindowTest, PackPaintsAtDisplayRateThenRestoresTheCaption) {
  const std::string during = " | Varnel - Local";
  const struct {
    const char* what;
    std::chrono::milliseconds step;
    std::vector<std::string> states;
  } cases[] = {
      {"a frame apart", app::kFrameTime,
       {"Copying Source Files | 0/2" + during, "Copying File: a.lua | 1/2" + during,
        "Copying File: b.lua | 2/2" + during, " | 0/2" + during,
        "Packing File: a.lua | 1/2" + during, "Packing File: b.lua | 2/2" + during,
        "Finished | 2/2" + during}},
      {"within a frame", 0ms,
       {"Copying Source Files | 0/2" + during, "Copying File: a.lua | 1/2" + during,
        " | 0/2" + during, "Packing File: a.lua | 1/2" + during,
        "Finished | 2/2" + during}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Workspace workspace;
    workspace.Write("source/a.lua", "x = 1\n");
    workspace.Write("source/b.lua", "y = 2\n");
    TestPlatform platform;
    platform.listing_order = 1;
    app::WindowOptions options;
    options.pack.compiler = "luac";  // faked by the test platform
    auto now = std::chrono::steady_clock::time_point{1h};
    options.clock = [&now, step = c.step] { return now += step; };
    Open(platform, options);
    PaintRecorder recorder(window.get());
    Button()->click();

    EXPECT_EQ(recorder.states, c.states);
    EXPECT_EQ(window->windowTitle(), "Varnel");
    EXPECT_EQ(Label()->text(), "Finished");
    EXPECT_EQ(ReadFile(Native("data/a.lua")), kChunk + "x = 1\n");
    EXPECT_EQ(ReadFile(Native("data/b.lua")), kChunk + "y = 2\n");
    window.reset();
  }
}

// A report that waits for its frame reaches the screen once the event loop
// runs, even when no report follows.
TEST_F(WindowTest, AWaitingReportIsPaintedWhenThePackGoesQuiet) {
  app::WindowOptions options = StandIn();
  options.clock = [] { return std::chrono::steady_clock::time_point{1h}; };
  Open(RealPlatform(), options);
  PaintRecorder recorder(window.get());
  ShowProgress(window->Logic(), "a.lua", 1, "Packing File");
  ShowProgress(window->Logic(), "b.lua", 2, "Packing File");
  EXPECT_EQ(recorder.states, std::vector<std::string>{"Packing File: a.lua | 1/100 | Varnel"});
  for (int i = 0; i < 100 && recorder.states.size() < 2; ++i) {
    QThread::msleep(5);
    window->Logic().KeepAlive();
  }
  EXPECT_EQ(recorder.states, (std::vector<std::string>{"Packing File: a.lua | 1/100 | Varnel",
                                                       "Packing File: b.lua | 2/100 | Varnel"}));
}

// Clicks made while a pack runs reach Qt's queue; the window must drop them
// rather than run them as new packs once the handler returns.
TEST_F(WindowTest, ClickDuringPackStartsNoSecondPack) {
  workspace.Write("source/a.lua", "x = 1\n");
  Open();
  QPushButton* button = Button();
  auto post_click = [button] {
    if (button->window()->windowTitle() != "Varnel - Local") return;
    QPointF at(button->width() / 2.0, button->height() / 2.0);
    for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease})
      QCoreApplication::postEvent(button, new QMouseEvent(type, at, button->mapToGlobal(at),
                                                          Qt::LeftButton, Qt::LeftButton,
                                                          Qt::NoModifier));
  };
  PaintRecorder recorder(window.get(), post_click);
  button->click();
  QCoreApplication::processEvents();  // as the event loop would next

  int packs = 0;
  for (const std::string& state : recorder.states)
    if (state.starts_with("Copying Source Files")) ++packs;
  EXPECT_EQ(packs, 1);
  EXPECT_EQ(window->windowTitle(), "Varnel");

  // Once idle, the same click does start a pack.
  QPointF at(button->width() / 2.0, button->height() / 2.0);
  for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease})
    QCoreApplication::postEvent(button, new QMouseEvent(type, at, button->mapToGlobal(at),
                                                        Qt::LeftButton, Qt::LeftButton,
                                                        Qt::NoModifier));
  QCoreApplication::processEvents();
  packs = 0;
  for (const std::string& state : recorder.states)
    if (state.starts_with("Copying Source Files")) ++packs;
  EXPECT_EQ(packs, 2);
}

TEST_F(WindowTest, PackProblemsAreShownInTheErrorBox) {
  struct Case {
    const char* what;
    int failing_scripts;
    bool needs_details;
  } cases[] = {{"one failure", 1, false}, {"a long list", 30, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Workspace workspace;
    for (int i = 0; i < c.failing_scripts; ++i)
      workspace.Write("source/bad" + std::to_string(i) + ".lua", "FAIL\n");
    workspace.Write("source/good.lua", "x = 1\n");
    Open();
    ErrorBoxWatcher watcher;
    Button()->click();

    const SeenBox& box = watcher.Seen();
    ASSERT_EQ(box.count, 1);
    EXPECT_EQ(box.title, "Varnel");
    EXPECT_EQ(box.icon, QMessageBox::Critical);
    EXPECT_EQ(box.buttons, QMessageBox::Ok);
    const QString& full = c.needs_details ? box.details : box.text;
    EXPECT_EQ(box.details.isEmpty(), !c.needs_details);
    for (int i = 0; i < c.failing_scripts; ++i) {
      QString path = QString::fromStdString(Native("source/bad" + std::to_string(i) + ".lua"));
      EXPECT_TRUE(full.contains(path + ":1: '=' expected")) << full.toStdString();
    }
    EXPECT_FALSE(full.contains("good.lua"));
    EXPECT_NE(Label()->text(), "Finished");
    EXPECT_EQ(window->windowTitle(), "Varnel");
    EXPECT_EQ(ReadFile(Native("data/good.lua")), kChunk + "x = 1\n");
    window.reset();
  }
}

// The real platform and stand-in compiler, with a failure raised where the
// test says, as an unexpected failure would be.
class ThrowingPlatform : public TestPlatform {
 public:
  ThrowingPlatform() {
    fake_processes = false;
    throw_failures = true;
  }
};

TEST_F(WindowTest, FailureInCreateIsShownBeforeTheWindowOpens) {
  ThrowingPlatform platform;
  platform.fail_folders.insert(Native("data/"));
  ErrorBoxWatcher watcher;
  Open(platform);

  const SeenBox& box = watcher.Seen();
  ASSERT_EQ(box.count, 1);
  EXPECT_EQ(box.title, "Varnel");
  EXPECT_EQ(box.icon, QMessageBox::Critical);
  EXPECT_EQ(box.text.toStdString(),
            "ForceFolders(" + Native("data/") + "): injected failure");
  EXPECT_FALSE(box.main_window_visible);
  EXPECT_TRUE(window->isVisible());
  EXPECT_EQ(window->windowTitle(), "Varnel");
}

// A failure raised inside the click handler ends the pack where it was: the
// caption keeps the project's name until a later pack ends normally.
TEST_F(WindowTest, FailureDuringPackIsShownAndLeavesThePackCaption) {
  workspace.Write("source/a.lua", "x = 1\n");
  ThrowingPlatform platform;
  Open(platform);
  ErrorBoxWatcher watcher;
  platform.fail_copies.insert(Native("data/a.lua"));
  Button()->click();

  ASSERT_EQ(watcher.Seen().count, 1);
  EXPECT_EQ(watcher.Seen().text.toStdString(),
            "CopyFile(" + Native("data/a.lua") + "): injected failure");
  EXPECT_EQ(window->windowTitle(), "Varnel - Local");
  EXPECT_EQ(Label()->text(), "Copying Source Files");

  platform.Reset();
  Button()->click();
  EXPECT_EQ(watcher.Seen().count, 1);
  EXPECT_EQ(window->windowTitle(), "Varnel");
  EXPECT_EQ(Label()->text(), "Finished");
}

// Closing the window during a pack waits for the pack to end.
TEST_F(WindowTest, CloseDuringPackTakesEffectAfterIt) {
  workspace.Write("source/a.lua", "x = 1\n");
  Open();
  PaintRecorder recorder(window.get(), [this] { window->close(); });
  Button()->click();
  EXPECT_EQ(recorder.states.back(), "Finished | 1/1 | Varnel - Local");
  EXPECT_FALSE(window->isVisible());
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
