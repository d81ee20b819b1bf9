// app/qt/: the main window with Qt 6 Widgets, for Linux and other POSIX desktops.
//
// The main window drawn with Qt Widgets: controls made from MainLayout(),
// placed by ArrangeControls(), and the WindowView its WindowLogic shows
// through.
#pragma once

#include <QTimer>
#include <QWidget>
#include <array>
#include <memory>
#include <string>

#include "layout.h"
#include "window_logic.h"

namespace varnel::app {

/// Sets what belongs to the application rather than the window: its name
/// "Varnel", its icon and its desktop entry. Call once after QApplication
/// exists.
void InitApplication();

/// The application's error box: the message with an error icon and one OK
/// button, captioned "Varnel". A long message is cut in the box and shown in
/// full under "Show Details".
void ShowErrorBox(QWidget* parent, const std::string& message);

/// The platform's folder chooser (a FolderChooser): the chosen folder's path
/// as the file system spells it, empty when the user cancelled.
std::string ChooseFolder(const std::string& caption, const std::string& start);

class MainWindow final : public QWidget, private WindowView {
 public:
  /// Makes the window and its controls and runs OnCreate; a failure there
  /// shows the error box and the window is still made.
  static std::unique_ptr<MainWindow> Create(Platform& platform, WindowOptions options);
  ~MainWindow() override;

  /// Shows the window centred on the desktop.
  void ShowFirst();

  WindowLogic& Logic() { return logic_; }
  QWidget* Control(Role role) const { return controls_[IndexOf(role)]; }

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  MainWindow(Platform& platform, WindowOptions options);
  void Build();
  void Arrange();

  void ShowCaption(const std::string& text) override;
  void ShowBar(BarShown bar) override;
  void ShowStatus(const std::string& text) override;
  void RepaintNow() override;
  void KeepAlive() override;
  void PaintLater(std::chrono::milliseconds delay) override;
  void DropQueuedInput() override;
  void ShowErrorBox(const std::string& message) override;
  void CloseWindow() override;

  WindowLogic logic_;
  std::array<QWidget*, kControlCount> controls_{};  ///< by role
  QTimer frame_timer_;  ///< single shot, for PaintLater
};

}  // namespace varnel::app
