// What the Qt suites share: a QApplication set up as the window program sets
// it up, real workspaces in a temporary folder, and a watcher that answers
// the error box the way a user would.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <cstdlib>
#include <memory>
#include <string>

#include "frm_main.h"
#include "test_util.h"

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

/// A temporary workspace made the current folder for the test's lifetime,
/// since the window packs "source/" and "data/" of the current folder.
class Workspace {
 public:
  Workspace() {
    char* here = getcwd(nullptr, 0);
    previous_ = here;
    free(here);
    EXPECT_EQ(chdir(dir_.path().c_str()), 0);
  }
  ~Workspace() { EXPECT_EQ(chdir(previous_.c_str()), 0); }
  /// Writes a file given by a path relative to the workspace, '/'-separated.
  void Write(const std::string& relative, const std::string& contents) {
    WriteFile(dir_.Dir() + Native(relative), contents);
  }

 private:
  TempDir dir_;
  std::string previous_;
};

/// The host's platform, passed through; tests override what they watch.
class ForwardingPlatform : public Platform {
 public:
  Status ListFolder(const std::string& f, FolderListing* l, std::string* e) override {
    return real_.ListFolder(f, l, e);
  }
  bool ForceFolders(const std::string& f, std::string* e) override {
    return real_.ForceFolders(f, e);
  }
  Status ReadFileHead(const std::string& p, size_t n, std::string* h, std::string* e) override {
    return real_.ReadFileHead(p, n, h, e);
  }
  bool CopyFileOver(const std::string& f, const std::string& t, std::string* e) override {
    return real_.CopyFileOver(f, t, e);
  }
  Status RemoveFile(const std::string& p, std::string* e) override {
    return real_.RemoveFile(p, e);
  }
  bool FindProgram(const std::string& p, std::string* f) override {
    return real_.FindProgram(p, f);
  }
  bool StartProcess(const std::vector<std::string>& a, ProcessId* i, std::string* e) override {
    return real_.StartProcess(a, i, e);
  }
  WaitStatus WaitForAny(int t, ProcessResult* r, std::string* e) override {
    return real_.WaitForAny(t, r, e);
  }
  bool LockFolder(const std::string& f, std::unique_ptr<FolderLock>* l, bool* b,
                  std::string* e) override {
    return real_.LockFolder(f, l, b, e);
  }

 private:
  Platform& real_ = RealPlatform();
};

/// What an error box showed before the watcher pressed its OK button.
struct SeenBox {
  int count = 0;
  QString title;
  QString text;
  QString details;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  QMessageBox::StandardButtons buttons;
  bool main_window_visible = false;  ///< whether FrmMain was on screen meanwhile
};

/// Presses OK on every error box that opens while it lives.
class ErrorBoxWatcher {
 public:
  ErrorBoxWatcher() {
    timer_.setInterval(5);
    QObject::connect(&timer_, &QTimer::timeout, [this] { Check(); });
    timer_.start();
  }
  const SeenBox& seen() const { return seen_; }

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
      if (w->objectName() == "FrmMain" && w->isVisible()) seen_.main_window_visible = true;
    box->button(QMessageBox::Ok) ? box->button(QMessageBox::Ok)->click() : box->reject();
  }
  QTimer timer_;
  SeenBox seen_;
};

}  // namespace varnel::testing
