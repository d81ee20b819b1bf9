// The window on a real X server (Xvfb): after a pack, what the server shows
// must be what the window paints, and it is saved as a PNG to look at.
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QWindow>

#include "qt_test_main.h"

namespace varnel::testing {
namespace {

TEST(ScreenshotTest, ScreenShowsTheWindowAfterAPack) {
  if (!getenv("DISPLAY")) GTEST_SKIP() << "needs an X display; run under xvfb-run";
  Workspace workspace;
  workspace.Write("source/main.lua", "print('hello')\n");
  workspace.Write("source/maps/meadow.lua", "return {}\n");
  workspace.Write("source/maps/town/market.lua", "return {}\n");

  PackOptions options;
  options.compiler = STAND_IN_LUAC;
  std::string err;
  auto window = app::TFrmMain::Create(RealPlatform(), options, &err);
  ASSERT_TRUE(window) << err;
  window->ShowFirst();
  for (int i = 0; i < 1000 && !window->windowHandle()->isExposed(); ++i)
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  ASSERT_TRUE(window->windowHandle()->isExposed());

  // The click handler returns before the event loop runs again: whatever the
  // server shows now was painted by the pack's own repaints.
  window->findChild<QPushButton*>("Button1")->click();
  ASSERT_EQ(window->findChild<QLabel*>("Label1")->text(), "Finished");
  auto* bar = window->findChild<QProgressBar*>("ProgressBar1");
  ASSERT_EQ(bar->value(), bar->maximum());

  QImage on_screen =
      window->screen()->grabWindow(window->winId()).toImage().convertToFormat(
          QImage::Format_RGB32);
  QImage painted = window->grab().toImage().convertToFormat(QImage::Format_RGB32);
  ASSERT_EQ(on_screen.size(), QSize(480, 88));
  EXPECT_TRUE(on_screen == painted) << "the server shows something else than the window paints";

  const char* out = getenv("VARNEL_SCREENSHOT");
  ASSERT_TRUE(on_screen.save(out ? out : "screenshot-linux.png"));
}

}  // namespace
}  // namespace varnel::testing

int main(int argc, char** argv) { return varnel::testing::RunQtTests(argc, argv, "xcb"); }
