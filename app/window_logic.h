// app/: the main window without a toolkit; app/qt and app/win32 draw it.
//
// What the main window does, apart from any toolkit: its handlers, its busy
// and close-pending state, the bar's range and position, the one-line status,
// the title and the error box's text. A renderer owns one WindowLogic, calls
// its handlers from its events and shows what it is told through WindowView.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "pack.h"

namespace varnel::app {

/// The application's name: the window's title when idle and every error
/// box's caption.
inline constexpr char kAppTitle[] = "Varnel";

/// The title while a pack of `project_name` runs: "Varnel - Local".
std::string PackCaption(std::string_view project_name);

/// What the title bar shows for `caption`: the caption alone when
/// `workspace_name` is empty (Windows), else "WORKSPACE — CAPTION" with an em
/// dash, the document before the application as Linux desktops name windows.
std::string WindowTitle(std::string_view caption, std::string_view workspace_name);

/// One frame of a 60 Hz display, rounded down: the window paints at most once
/// in this time, since the screen could show no more.
inline constexpr std::chrono::milliseconds kFrameTime{16};

/// The clock the window times its paints by; tests drive their own.
using FrameClock = std::function<std::chrono::steady_clock::time_point()>;

/// What a window opens with, besides its view and the platform.
struct WindowOptions {
  PackOptions pack;
  /// The workspace folder's name for the title; see WindowTitle.
  std::string workspace_name;
  FrameClock clock = [] { return std::chrono::steady_clock::now(); };
};

/// What a progress bar with range 0..`maximum` shows for `position`: toolkits
/// ignore or reject out-of-range values and treat 0..0 as "busy", so the
/// renderer is given a range of at least 1 and a value inside it. A position
/// above the maximum shows full; 0..0 shows empty (full if position > 0).
struct BarShown {
  int32_t maximum;
  int32_t value;
  bool operator==(const BarShown&) const = default;
};
BarShown ShownBar(int32_t maximum, int32_t position);

/// `text` on one line: each line break becomes U+FFFD, since a file name may
/// hold one.
std::string OneLine(std::string text);

/// An error box shows at most this many lines of its message, so that it
/// never grows past the screen; varnel-pack prints every problem.
inline constexpr size_t kErrorBoxLines = 20;

struct ErrorBoxText {
  std::string text;     ///< the message's first kErrorBoxLines lines, then "... and N more lines."
  std::string details;  ///< the whole message when `text` was cut, else empty
};
/// What the error box shows of `message`, without blank space at either end.
ErrorBoxText MakeErrorBoxText(std::string_view message);

/// What a renderer does for the window logic.
class WindowView {
 public:
  virtual ~WindowView() = default;
  virtual void ShowCaption(const std::string& text) = 0;
  /// The bar and the status label get what the RepaintNow that follows
  /// paints, each only when it changed. The label gets one line and takes its
  /// size.
  virtual void ShowBar(BarShown bar) = 0;
  virtual void ShowStatus(const std::string& text) = 0;
  /// As ProgressDisplay::RepaintNow and KeepAlive.
  virtual void RepaintNow() = 0;
  virtual void KeepAlive() = 0;
  /// Calls the logic's OnFrameDue once, `delay` from now, from the event loop
  /// or from inside KeepAlive; a call while one waits replaces it.
  virtual void PaintLater(std::chrono::milliseconds delay) = 0;
  /// Discards the input that came in during a pack and is still queued.
  virtual void DropQueuedInput() = 0;
  /// The error box for `message` (see MakeErrorBoxText), owned by the window
  /// once it is on screen. Returns when the user has closed it.
  virtual void ShowErrorBox(const std::string& message) = 0;
  /// Closes the window, as a close asked for during a pack does once it ends.
  virtual void CloseWindow() = 0;
};

/// The window's state and handlers; also the progress display the pack
/// reports to.
///
/// Every report updates the window's state; the view is given it and paints
/// at display rate. A report is painted at once when a frame has passed since
/// the last paint, when the title changed or when the status line begins a
/// new stage (the part before ": " differs: "Copying File", "", "Packing
/// File", "Finished"); otherwise on the next frame, by the view's timer or in
/// KeepAlive, and at the latest when the pack ends. The title is shown as
/// soon as it changes.
class WindowLogic final : public ProgressDisplay {
 public:
  WindowLogic(WindowView& view, Platform& platform, WindowOptions options);

  /// Once all controls exist, before the first show: shows the title, the bar
  /// and the status line, sets up the project ("Local", data and source
  /// folder) and makes the data folder. A failure shows the error box.
  void OnCreate();

  /// The pack button's click: packs the project, then sets the title back.
  /// Problems, or a failure that ended the pack (which leaves the title as
  /// the pack set it), go to the error box. A click during a pack does
  /// nothing, and input queued meanwhile is dropped.
  void OnPackClicked();

  /// True when the window may close now. During a pack, false: the window
  /// closes when the pack has ended.
  bool OnCloseRequested();

  /// The frame a report waits for has come (see WindowView::PaintLater).
  void OnFrameDue();

  /// A pack runs: the window takes no input.
  bool Busy() const { return busy_; }
  const Project& CurrentProject() const { return project_; }

  void SetProjectName(const std::string& name) override;
  void SetProgressMax(int32_t maximum) override;
  void SetProgressPosition(int32_t position) override;
  void SetStatusText(const std::string& text) override;
  void RepaintNow() override;
  void KeepAlive() override;

 private:
  void ShowTitle(std::string_view caption);
  void Paint();

  WindowView& view_;
  Platform& platform_;
  WindowOptions options_;
  Project project_;
  int32_t bar_max_;
  int32_t bar_position_ = 0;
  std::string status_;
  BarShown shown_bar_{};      ///< what the view was last given
  std::string shown_status_;
  bool busy_ = false;
  bool close_pending_ = false;
  std::chrono::steady_clock::time_point last_paint_{};
  bool paint_at_once_ = true;   ///< the next report begins a stage or follows a new title
  bool paint_pending_ = false;  ///< a report waits for its frame
};

}  // namespace varnel::app
