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

class QCheckBox;
class QLabel;
class QPlainTextEdit;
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
/// Sorted by a click on a column's heading; Ctrl+A selects every row,
/// Ctrl+C copies the selected ones; Escape closes the window.
class ProblemsWindow final : public QWidget {
 public:
  /// `on_activated(row)` runs on a double click (or Enter) on a row; `row`
  /// indexes the list given, however the rows are sorted.
  ProblemsWindow(QWidget* owner, std::function<void(size_t row)> on_activated);
  /// Shows `list` in place of the rows there, keeping the scroll position
  /// and the selected rows that are still there.
  void Show(const ProblemsList& list);
  void ShowMessage(const std::string& text);
  /// The selected rows as text, in the list's order, as Ctrl+C copies them.
  std::string SelectedText() const;

  QLabel* Heading() const { return heading_; }
  QTreeWidget* List() const { return list_; }
  QPushButton* CopyButton() const { return copy_; }
  QLabel* Message() const { return message_; }
  /// The current row whole, its source line and caret under it.
  QPlainTextEdit* Detail() const { return detail_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  // The detail shows the current row (the first one until the user moves).
  void ShowDetail();

  QLabel* heading_;
  QTreeWidget* list_;
  QPlainTextEdit* detail_;
  QPushButton* copy_;
  QLabel* message_;
  ProblemsList shown_;  ///< what the rows show, for copying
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

  /// Where OpenFile sends a file and StartProgram a command: the desktop's
  /// default application and a detached process, unless a test puts
  /// something else here.
  std::function<bool(const std::string& path)> open_file;
  std::function<std::string(const std::vector<std::string>& argv)> start_program;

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
  void ShowButton(const std::string& text, bool enabled) override;
  void ShowPackOnSave(bool checked, bool enabled) override;
  void ShowProblems(const ProblemsList& list) override;
  void UpdateProblems(const ProblemsList& list, bool open) override;
  void ShowProblemsMessage(const std::string& text) override;
  void CloseProblems() override;
  bool OpenFile(const std::string& path) override;
  std::string StartProgram(const std::vector<std::string>& argv) override;
  void MakeProblemsWindow();
  void ShowErrorBox(const std::string& message) override;
  void CloseWindow() override;

  std::array<QWidget*, kControlCount> controls_{};  ///< by role
  QTimer frame_timer_;  ///< single shot, for PaintLater
  ProblemsWindow* problems_ = nullptr;
  /// Input queued during a pack is dropped until a call queued behind it at
  /// the pack's end clears this.
  bool dropping_input_ = false;
  /// Last: its destructor waits for a pack that still runs, which may post.
  std::unique_ptr<WindowLogic> logic_;
};

}  // namespace varnel::app
