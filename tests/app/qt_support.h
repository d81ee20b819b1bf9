// What the Qt suites share: a QApplication set up as the window program sets
// it up, and a watcher that answers the error box the way a user would.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QDeadlineTimer>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <cstdlib>
#include <string>

#include "gated_platform.h"
#include "main_window.h"

namespace varnel::testing {

/// Runs the suite inside a QApplication on the named platform plugin. Qt
/// aborts without a display unless a plugin is named; a private runtime
/// folder keeps it from warning about a missing one.
inline int RunQtTests(int argc, char** argv, const char* platform) {
  ::testing::InitGoogleTest(&argc, argv);
  setenv("QT_QPA_PLATFORM", platform, 1);
  if (!getenv("XDG_RUNTIME_DIR")) {
    static char runtime[] = "/tmp/varnel-qt-runtime-XXXXXX";
    if (mkdtemp(runtime)) setenv("XDG_RUNTIME_DIR", runtime, 1);
  }
  QApplication application(argc, argv);
  app::InitApplication();
  int result = RUN_ALL_TESTS();
  if (const char* runtime = getenv("XDG_RUNTIME_DIR");
      runtime && std::string(runtime).starts_with("/tmp/varnel-qt-runtime-"))
    rmdir(runtime);
  return result;
}

/// Runs the event loop until `done` holds; false when the deadline passes
/// first. A timer wakes the loop now and then to look again.
template <typename Done>
bool RunUntil(Done done) {
  QTimer wake;
  wake.start(50);
  QDeadlineTimer deadline(std::chrono::duration_cast<std::chrono::milliseconds>(kDeadline));
  while (!done()) {
    if (deadline.hasExpired()) return false;
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  }
  return true;
}

/// What an error box showed before the watcher pressed its OK button.
struct SeenBox {
  int count = 0;
  QString title;
  QString text;
  QString details;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  QMessageBox::StandardButtons buttons;
  bool main_window_visible = false;  ///< whether the main window was on screen meanwhile
};

/// Presses OK on every error box that opens while it lives.
class ErrorBoxWatcher {
 public:
  ErrorBoxWatcher() {
    timer_.setInterval(5);
    QObject::connect(&timer_, &QTimer::timeout, [this] { Check(); });
    timer_.start();
  }
  const SeenBox& Seen() const { return seen_; }

 private:
  void Check() {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box) return;
    ++seen_.count;
    seen_.title = box->windowTitle();
    seen_.text = box->text();
    seen_.details = box->detailedText();
    seen_.icon = box->icon();
    seen_.buttons = box->standardButtons();
    for (QWidget* w : QApplication::topLevelWidgets())
      if (dynamic_cast<app::MainWindow*>(w) && w->isVisible()) seen_.main_window_visible = true;
    box->button(QMessageBox::Ok) ? box->button(QMessageBox::Ok)->click() : box->reject();
  }
  QTimer timer_;
  SeenBox seen_;
};

}  // namespace varnel::testing
