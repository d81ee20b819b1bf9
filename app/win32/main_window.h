// app/win32/: the main window with plain Win32 controls, for Windows.
//
// The main window drawn with plain Win32 controls: made from MainLayout(),
// placed by ArrangeControls() on every WM_SIZE, and the WindowView its
// WindowLogic shows through; and the problems window, a report-view ListView
// placed by PlaceProblemsWindow().
#pragma once

#include <windows.h>

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "layout.h"
#include "window_logic.h"

namespace varnel::app {

/// The application's error box: the message with an error icon and one OK
/// button, captioned "Varnel".
void ShowErrorBox(HWND owner, const std::string& message);

/// The message the pack's threads post to the main window when events wait.
inline constexpr UINT kPackEventsMessage = WM_APP + 1;

/// The list of a pack's problems, one row each, in a sizeable window of its
/// own, owned by the main window.
class ProblemsWindow {
 public:
  ~ProblemsWindow();
  /// The window, or why it cannot be made. `on_activated(row)` runs on a
  /// double click (or Enter) on a row.
  static Result<std::unique_ptr<ProblemsWindow>> Create(
      HWND owner, HFONT font, std::function<void(size_t row)> on_activated);
  /// Fills the list in place (the scroll position and the selected rows
  /// that are still there kept). With `front` the window shows in front,
  /// restored when minimized; else it opens without taking the focus when
  /// `open`, and stays as it is otherwise.
  void Show(const ProblemsList& list, bool front, bool open = true);
  /// Hides the window; it is made again only with the main window.
  void Hide();
  /// Puts the list's text on the clipboard, as the copy button does.
  void CopyAll();
  /// Puts the selected rows' text on the clipboard, as Ctrl+C does.
  void CopySelected();
  /// Ctrl+A: every row selected.
  void SelectAll();
  /// The rows sorted by `column`, as a click on its heading does (a second
  /// click on it reverses the order).
  void SortBy(int column);
  void ShowMessage(const std::string& text);

  HWND Handle() const { return hwnd_; }
  HWND Heading() const { return heading_; }
  HWND List() const { return list_; }
  HWND CopyButton() const { return copy_; }
  HWND Message() const { return message_; }
  /// The index into the list shown of the row at `display_row`.
  size_t IndexAt(int display_row) const;

 private:
  ProblemsWindow() = default;
  void Arrange();
  void FitColumns();
  void Fill();
  void CopyText(const std::string& text);
  LRESULT OnMessage(UINT message, WPARAM wparam, LPARAM lparam);
  static LRESULT CALLBACK WindowProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);

  HWND hwnd_ = nullptr;
  HWND heading_ = nullptr;
  HWND list_ = nullptr;
  HWND copy_ = nullptr;
  HWND message_ = nullptr;
  HFONT font_ = nullptr;  ///< the main window's
  std::function<void(size_t)> on_activated_;
  ProblemsList shown_;
  std::vector<size_t> order_;  ///< display row -> index into shown_.rows
  int sort_column_ = 0;
  bool descending_ = false;
};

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
