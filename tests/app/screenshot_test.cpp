// The window on a real X server (Xvfb): what the server shows must be what
// the window paints, at each report of a pack while the event loop is not
// running, and after it; the end state is saved as a PNG to look at.
#include <QImage>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QWindow>

#include "files.h"
#include "qt_support.h"
#include "test_platform.h"

namespace varnel::testing {
namespace {

QImage OnScreen(QWidget* window) {
  return window->screen()->grabWindow(window->winId()).toImage().convertToFormat(
      QImage::Format_RGB32);
}

QImage Painted(QWidget* window) {
  return window->grab().toImage().convertToFormat(QImage::Format_RGB32);
}

// Each compiler is started right after its "Packing File" report has been
// repainted; that is where the screen is compared with the window.
class ScreenCheckingPlatform : public ForwardingPlatform {
 public:
  app::MainWindow* window = nullptr;
  std::vector<std::string> mismatches;  ///< the status texts that did not reach the screen
  int checked = 0;

  bool StartProcess(const std::vector<std::string>& argv, ProcessId* id,
                    std::string* err) override {
    if (window) {
      ++checked;
      if (OnScreen(window) != Painted(window))
        mismatches.push_back(
            qobject_cast<QLabel*>(window->Control(app::Role::kStatusLabel))->text().toStdString());
    }
    return ForwardingPlatform::StartProcess(argv, id, err);
  }
};

TEST(ScreenshotTest, ScreenShowsEveryReportAndTheEndOfAPack) {
  if (!getenv("DISPLAY")) GTEST_SKIP() << "needs an X display; run under xvfb-run";
  Workspace workspace;
  workspace.Write("source/main.lua", "print('hello')\n");
  workspace.Write("source/maps/meadow.lua", "return {}\n");
  workspace.Write("source/maps/town/market.lua", "return {}\n");

  ScreenCheckingPlatform platform;
  app::WindowOptions options;
  options.pack.compiler = STAND_IN_LUAC;
  // Each report a frame after the last paint, so each is painted at once.
  auto now = std::chrono::steady_clock::now();
  options.clock = [&now] { return now += app::kFrameTime; };
  auto window = app::MainWindow::Create(platform, options);
  window->ShowFirst();
  for (int i = 0; i < 1000 && !window->windowHandle()->isExposed(); ++i)
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  ASSERT_TRUE(window->windowHandle()->isExposed());

  platform.window = window.get();
  qobject_cast<QPushButton*>(window->Control(app::Role::kPackButton))->click();
  EXPECT_EQ(platform.checked, 3);
  EXPECT_TRUE(platform.mismatches.empty()) << "not on screen: " << platform.mismatches[0];

  ASSERT_EQ(qobject_cast<QLabel*>(window->Control(app::Role::kStatusLabel))->text(), "Finished");
  auto* bar = qobject_cast<QProgressBar*>(window->Control(app::Role::kProgressBar));
  ASSERT_EQ(bar->value(), bar->maximum());
  QImage on_screen = OnScreen(window.get());
  ASSERT_EQ(on_screen.size(), QSize(480, 88));
  EXPECT_TRUE(on_screen == Painted(window.get()));

  const char* out = getenv("VARNEL_SCREENSHOT");
  ASSERT_TRUE(on_screen.save(out ? out : "screenshot-linux.png"));
}

}  // namespace
}  // namespace varnel::testing

int main(int argc, char** argv) { return varnel::testing::RunQtTests(argc, argv, "xcb"); }
