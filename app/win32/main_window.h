// app/win32/: the main window with plain Win32 controls, for Windows.
//
// The main window drawn with plain Win32 controls: made from MainLayout(),
// placed by ArrangeControls() on every WM_SIZE, and the WindowView its
// WindowLogic shows through.
#pragma once

#include <windows.h>

#include <array>
#include <memory>
#include <string>

#include "layout.h"
#include "window_logic.h"

namespace varnel::app {

/// The application's error box: the message with an error icon and one OK
/// button, captioned "Varnel". A long message is cut to its first lines.
void ShowErrorBox(HWND owner, const std::string& message);

class MainWindow final : private WindowView {
 public:
  /// Makes the window and its controls and runs OnCreate; a failure there
  /// shows the error box and the window is still made. Null, with `err` set,
  /// when a window cannot be made.
  static std::unique_ptr<MainWindow> Create(Platform& platform, WindowOptions options,
                                            std::string* err);
  ~MainWindow() override;

  /// Shows the window centred on the area spanning all monitors.
  void ShowFirst(int show_command);

  HWND Handle() const { return hwnd_; }
  WindowLogic& Logic() { return logic_; }
  HWND Control(Role role) const { return controls_[IndexOf(role)]; }

 private:
  MainWindow(Platform& platform, WindowOptions options);
  bool Build(std::string* err);
  void MakeFont();
  void Arrange();
  LRESULT OnMessage(UINT message, WPARAM wparam, LPARAM lparam);
  static LRESULT CALLBACK WindowProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);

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
  HWND hwnd_ = nullptr;
  HFONT font_ = nullptr;
  std::array<HWND, kControlCount> controls_{};  ///< by role
  Size status_size_;  ///< the status label's size for its present text
};

}  // namespace varnel::app
