// app/win32/: the problems window, a report-view ListView placed by
// PlaceProblemsWindow(), owned by the main window.
#pragma once

#include <windows.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "window_logic.h"

namespace varnel::app {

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
  /// The focused row whole (the first until the user moves), its source
  /// line and caret under it, in a font of fixed width.
  HWND Detail() const { return detail_; }
  /// The index into the list shown of the row at `display_row`.
  size_t IndexAt(int display_row) const;

 private:
  ProblemsWindow() = default;
  void Arrange();
  void FitColumns();
  void Fill();
  void ShowDetail();
  int FocusedRow() const;  ///< the display row with the focus, or -1
  void FocusRow(int display_row);
  void CopyText(const std::string& text);
  LRESULT OnMessage(UINT message, WPARAM wparam, LPARAM lparam);
  static LRESULT CALLBACK WindowProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);

  HWND hwnd_ = nullptr;
  HWND heading_ = nullptr;
  HWND list_ = nullptr;
  HWND copy_ = nullptr;
  HWND message_ = nullptr;
  HWND detail_ = nullptr;
  HFONT font_ = nullptr;  ///< the main window's
  HFONT fixed_font_ = nullptr;  ///< the detail's, its own
  std::function<void(size_t)> on_activated_;
  ProblemsList shown_;
  std::vector<size_t> order_;  ///< display row -> index into shown_.rows
  int sort_column_ = 0;
  bool descending_ = false;
};

}  // namespace varnel::app
