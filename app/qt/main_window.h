// app/qt/: the main window with Qt 6 Widgets, for Linux and other POSIX desktops.
//
// The main window drawn with Qt Widgets: controls made from MainLayout(),
// placed by ArrangeControls(), and the WindowView its WindowLogic shows
// through; and the problems window, placed by PlaceProblemsWindow().
#pragma once

#include <QTimer>
#include <QWidget>
#include <array>
#include <memory>
#include <string>

#include "layout.h"
#include "window_logic.h"

class QLabel;
class QPushButton;
class QTreeWidget;

namespace varnel::app {

/// Sets what belongs to the application rather than the window: its name
/// "Varnel", its icon and its desktop entry. Call once after QApplication
/// exists.
void InitApplication();

/// The application's error box: the message with an error icon and one OK
/// button, captioned "Varnel".
void ShowErrorBox(QWidget* parent, const std::string& message);

/// The application's notice: the message with an information icon and one
/// OK button, captioned "Varnel".
void ShowNotice(QWidget* parent, const std::string& message);

/// The platform's folder chooser (a FolderChooser): the chosen folder's path
/// as the file system spells it, empty when the user cancelled.
std::string ChooseFolder(const std::string& caption, const std::string& start);

/// The list of a pack's problems, one row each, in a window of its own.
class ProblemsWindow final : public QWidget {
 public:
  /// `on_activated(row)` runs on a double click (or Enter) on a row.
  ProblemsWindow(QWidget* owner, std::function<void(size_t row)> on_activated);
  void Show(const ProblemsList& list);

  QLabel* Heading() const { return heading_; }
  QTreeWidget* List() const { return list_; }
  QPushButton* CopyButton() const { return copy_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  QLabel* heading_;
  QTreeWidget* list_;
  QPushButton* copy_;
  std::string text_;  ///< what the copy button puts on the clipboard
};

class MainWindow final : public QWidget, private WindowView {
 public:
  /// Makes the window and its controls and runs OnCreate; a failure there
  /// shows the error box and the window is still made.
  static std::unique_ptr<MainWindow> Create(Platform& platform, WindowOptions options);
  ~MainWindow() override;

  /// Shows the window centred on the desktop.
  void ShowFirst();

  WindowLogic& Logic() { return *logic_; }
  QWidget* Control(Role role) const { return controls_[IndexOf(role)]; }
  /// The problems window once it has been opened, else null.
  ProblemsWindow* Problems() const { return problems_; }

  /// Where OpenFile sends a file; the desktop's default application unless
  /// a test puts something else here.
  std::function<void(const std::string& path)> open_file;

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  MainWindow(Platform& platform, WindowOptions options);
  void Build();
  void Arrange();
  bool IsMine(QObject* object) const;

  void ShowCaption(const std::string& text) override;
  void ShowBar(BarShown bar) override;
  void ShowStatus(const std::string& text, bool link) override;
  void RepaintNow() override;
  void PaintLater(std::chrono::milliseconds delay) override;
  void PostFromPackThread() override;
  void DropQueuedInput() override;
  void ShowProblems(const ProblemsList& list) override;
  void CloseProblems() override;
  void OpenFile(const std::string& path) override;
  void ShowErrorBox(const std::string& message) override;
  void CloseWindow() override;

  std::array<QWidget*, kControlCount> controls_{};  ///< by role
  QTimer frame_timer_;  ///< single shot, for PaintLater
  ProblemsWindow* problems_ = nullptr;
  /// Last: its destructor waits for a pack that still runs, which may post.
  std::unique_ptr<WindowLogic> logic_;
};

}  // namespace varnel::app
