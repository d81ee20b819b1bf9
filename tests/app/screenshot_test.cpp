// The window on a real X server (Xvfb): what the server shows after a pack
// with problems must be what the window painted; the main window, and the
// main window with the problems window under it, are saved as PNGs to look at.
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QTreeWidget>
#include <QWindow>

#include "files.h"
#include "gated_platform.h"
#include "qt_support.h"

namespace varnel::testing {
namespace {

QImage OnScreen(QWidget* window) {
  return window->screen()->grabWindow(window->winId()).toImage().convertToFormat(
      QImage::Format_RGB32);
}

QImage Painted(QWidget* window) {
  return window->grab().toImage().convertToFormat(QImage::Format_RGB32);
}

TEST(ScreenshotTest, TheScreenShowsTheEndOfAPackAndItsProblems) {
  if (!getenv("DISPLAY")) GTEST_SKIP() << "needs an X display; run under xvfb-run";
  Workspace workspace;
  workspace.Write("source/main.lua", "print('hello')\n");
  workspace.Write("source/maps/meadow.lua", "return {}\n");
  workspace.Write("source/maps/town/market.lua", "FAIL\n");
  workspace.Write("source/ui/hud.lua", "FAIL\n");

  GatedPlatform platform;
  app::WindowOptions options;
  options.pack.compiler = STAND_IN_LUAC;
  auto window = app::MainWindow::Create(platform, options);
  window->ShowFirst();
  ASSERT_TRUE(RunUntil([&] { return window->windowHandle()->isExposed(); }));

  qobject_cast<QPushButton*>(window->Control(app::Role::kPackButton))->click();
  ASSERT_TRUE(RunUntil([&] { return !window->Logic().Busy(); }));
  auto* label = qobject_cast<QLabel*>(window->Control(app::Role::kStatusLabel));
  ASSERT_EQ(label->text(), "Done with 2 problems");
  auto* bar = qobject_cast<QProgressBar*>(window->Control(app::Role::kProgressBar));
  ASSERT_EQ(bar->value(), bar->maximum());

  app::ProblemsWindow* problems = window->Problems();
  ASSERT_NE(problems, nullptr);
  ASSERT_TRUE(RunUntil([&] { return problems->windowHandle() && problems->windowHandle()->isExposed(); }));
  ASSERT_EQ(problems->List()->topLevelItemCount(), 2);
  // Let the server catch up with the last paints before the screen is read.
  RunUntil([&] { return OnScreen(window.get()) == Painted(window.get()); });

  QImage on_screen = OnScreen(window.get());
  ASSERT_EQ(on_screen.size(), QSize(480, 88));
  EXPECT_TRUE(on_screen == Painted(window.get()));

  const char* out = getenv("VARNEL_SCREENSHOT");
  std::string main_png = out ? out : "screenshot-linux.png";
  ASSERT_TRUE(on_screen.save(QString::fromStdString(main_png)));

  // Both windows as the screen shows them, on a plain grey desktop (the
  // server's own is black, and no window manager draws frames).
  RunUntil([&] { return OnScreen(problems) == Painted(problems); });
  QImage list_on_screen = OnScreen(problems);
  EXPECT_TRUE(list_on_screen == Painted(problems));
  const QPoint main_at = window->mapToGlobal(QPoint(0, 0));
  const QPoint list_at = problems->mapToGlobal(QPoint(0, 0));
  QRect both = QRect(main_at, on_screen.size()).united(QRect(list_at, list_on_screen.size()));
  both.adjust(-12, -12, 12, 12);
  QImage desktop(both.size(), QImage::Format_RGB32);
  desktop.fill(QColor(0x8a, 0x8f, 0x94));
  QPainter painter(&desktop);
  painter.drawImage(main_at - both.topLeft(), on_screen);
  painter.drawImage(list_at - both.topLeft(), list_on_screen);
  painter.end();
  std::string both_png = main_png.substr(0, main_png.rfind('.')) + "-problems.png";
  ASSERT_TRUE(desktop.save(QString::fromStdString(both_png)));
}

}  // namespace
}  // namespace varnel::testing

int main(int argc, char** argv) { return varnel::testing::RunQtTests(argc, argv, "xcb"); }
