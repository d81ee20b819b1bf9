// app/win32/: the main window with plain Win32 controls, for Windows.
//
// The main window drawn with plain Win32 controls: made from MainLayout(),
// placed by ArrangeControls() on every WM_SIZE, and the WindowView its
// WindowLogic shows through.
#pragma once

#include <windows.h>

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "layout.h"
#include "problems_window.h"
#include "window_logic.h"

namespace varnel::app {

/// The application's error box: the message with an error icon and one OK
/// button, captioned "Varnel".
void ShowErrorBox(HWND owner, const std::string& message);

/// The message the pack's threads post to the main window when events wait.
inline constexpr UINT kPackEventsMessage = WM_APP + 1;

class MainWindow final : private WindowView {
 public:
  /// Makes the window and its controls and runs OnCreate; a failure there
  /// shows the error box and the window is still made. An error when a
  /// window cannot be made.
  static Result<std::unique_ptr<MainWindow>> Create(Platform& platform, WindowOptions options);
  ~MainWindow() override;

  /// Shows the window centred on the area spanning all monitors.
  void ShowFirst(int show_command);

  /// True when the message loop must drop `msg`: input to this window or its
  /// controls during a pack. (The title bar's buttons still work.)
  bool Drops(const MSG& msg) const;

  HWND Handle() const { return hwnd_; }
  WindowLogic& Logic() { return *logic_; }
  HWND Control(Role role) const { return controls_[IndexOf(role)]; }
  /// The problems window once it has been opened, else null.
  ProblemsWindow* Problems() const { return problems_.get(); }

  /// Where OpenFile sends a file and StartProgram a command: the desktop's
  /// "open" for it and a new process, unless a test puts something else here.
  std::function<bool(const std::string& path)> open_file;
  std::function<std::string(const std::vector<std::string>& argv)> start_program;

 private:
  MainWindow(Platform& platform, WindowOptions options);
  Result<> Build();
  void MakeFonts();
  void Arrange();
  LRESULT OnMessage(UINT message, WPARAM wparam, LPARAM lparam);
  static LRESULT CALLBACK WindowProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);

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
  bool MakeProblemsWindow(const ProblemsList& list);
  void ShowErrorBox(const std::string& message) override;
  void CloseWindow() override;

  HWND hwnd_ = nullptr;
  HFONT font_ = nullptr;
  HFONT link_font_ = nullptr;  ///< the window's font, underlined
  std::array<HWND, kControlCount> controls_{};  ///< by role
  Size status_size_;  ///< the status label's size for its present text
  bool status_link_ = false;
  std::unique_ptr<ProblemsWindow> problems_;
  /// Last: it goes first, and its destructor waits for a pack that still runs.
  std::unique_ptr<WindowLogic> logic_;
};

}  // namespace varnel::app
