// app/: the main window without a toolkit; app/qt and app/win32 draw it.
//
// What the main window does, apart from any toolkit: its handlers, its busy
// and close-pending state, the bar's range and position, the one-line status,
// the title and the problems window's contents. A renderer owns one
// WindowLogic, calls its handlers from its events and shows what it is told
// through WindowView.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "pack.h"
#include "watch.h"  // platform/: Watcher

namespace varnel::app {

/// The application's name: the window's title when idle and every error
/// box's caption.
inline constexpr char kAppTitle[] = "Varnel";

/// The title while a pack of the workspace called `workspace_name` runs:
/// "Varnel - Local".
std::string PackCaption(std::string_view workspace_name);

/// What the title bar shows for `caption`: the caption alone when
/// `folder_name` is empty (Windows), else "FOLDER — CAPTION" with an em dash,
/// the document before the application as Linux desktops name windows.
std::string WindowTitle(std::string_view caption, std::string_view folder_name);

/// One frame of a 60 Hz display, rounded down: the window paints at most once
/// in this time, since the screen could show no more.
inline constexpr std::chrono::milliseconds kFrameTime{16};

/// The clock the window times its paints by; tests drive their own.
using FrameClock = std::function<std::chrono::steady_clock::time_point()>;

/// Starts watching a source folder for Pack on Save; tests give a fake.
using WatchSource = std::function<Result<std::unique_ptr<Watcher>>(const std::string& root)>;

/// The local time of day as "14:03:05", for "last pack at".
std::string TimeOfDayNow();

/// What a window opens with, besides its view and the platform.
struct WindowOptions {
  PackOptions pack;
  /// The name of the folder the window opened: in the problems window's
  /// title, and in the window's own when `folder_in_caption`; see WindowTitle.
  std::string folder_name;
  /// False on Windows, whose window keeps "Varnel" and "Varnel - Local".
  bool folder_in_caption = true;
  FrameClock clock = [] { return std::chrono::steady_clock::now(); };
  WatchSource watch = WatchTree;
  std::function<std::string()> time_of_day = TimeOfDayNow;
  /// The editor command a problem's file opens with (VARNEL_EDITOR); see
  /// EditorCommand. Empty: the desktop's application for the file.
  std::string editor;
};

/// The editor command `pattern` for `file` at `line`, as an argument vector:
/// words split at blanks, "double" or 'single' quotes keeping blanks in a
/// word; "{file}" and "{line}" replaced in each word (line 0 reads as 1).
/// Without "{file}" the file is added as the last argument. Empty when
/// `pattern` names no program.
std::vector<std::string> EditorCommand(std::string_view pattern, const std::string& file,
                                       int line);

/// What a progress bar with range 0..`maximum` shows for `position`: toolkits
/// ignore or reject out-of-range values and treat 0..0 as "busy", so the
/// renderer is given a range of at least 1 and a value inside it. A position
/// above the maximum shows full; 0..0 shows empty (full if position > 0).
struct BarShown {
  int32_t maximum;
  int32_t value;
  /// The bar moves on its own (indeterminate): how long is not known yet.
  bool busy = false;
  bool operator==(const BarShown&) const = default;
};
BarShown ShownBar(int32_t maximum, int32_t position);

/// `text` on one line: each line break becomes U+FFFD, since a file name may
/// hold one.
std::string OneLine(std::string text);

/// "1 problem", "30 problems".
std::string CountOfProblems(size_t count);
/// "2 problems, 5 warnings"; "2 problems" without warnings; "5 warnings"
/// without problems.
std::string CountOfProblemsAndWarnings(size_t problems, size_t warnings);

/// One row of the problems window, each cell on one line.
struct ProblemRow {
  std::string file;
  std::string line;     ///< empty when the problem has no line
  std::string kind;     ///< "error" or "warning"
  std::string message;  ///< the message's first line (a warning's check in brackets)
  /// The cells in the order of kProblemColumns.
  std::vector<std::string> Cells() const { return {file, line, kind, message}; }
  bool operator==(const ProblemRow&) const = default;
};
ProblemRow RowOf(const Problem& problem);

/// What the problems window shows: its title, a heading, one row per
/// problem in the order given, and the text its copy button puts on the
/// clipboard.
struct ProblemsList {
  std::string title;               ///< "Problems — game — Varnel"
  std::string heading;             ///< "30 problems", "2 problems, 5 warnings"
  std::vector<ProblemRow> rows;
  std::vector<std::string> lines;  ///< each row as copied: DescribeProblem with its frame, '\n' after it
  std::string text;                ///< every line, one after another
};
/// Problems first, then warnings.
ProblemsList MakeProblemsList(const std::vector<Problem>& problems,
                              const std::vector<Problem>& warnings = {},
                              std::string_view folder_name = {});

/// The text of the rows at `selected` (indices into `list.rows`, any
/// order), in the list's order: what Ctrl+C copies.
std::string CopiedRows(const ProblemsList& list, std::vector<size_t> selected);

/// What the detail under the list shows for the row at `row` (an index into
/// `list.rows`): the row as copied, its source line and caret under it,
/// without the last newline; "" for no row.
std::string DetailOf(const ProblemsList& list, size_t row);

/// The pack button's caption while no pack runs, and while one does.
inline constexpr char kPackText[] = "Pack Scripts";
inline constexpr char kStopText[] = "Stop";

/// The column headings of the problems window, in order.
inline constexpr const char* kProblemColumns[] = {"File", "Line", "Kind", "Problem"};
/// The problems window's copy button.
inline constexpr char kCopyProblemsText[] = "Copy All";

/// What a renderer does for the window logic. Everything but
/// PostFromPackThread is called on the window's thread.
class WindowView {
 public:
  virtual ~WindowView() = default;
  virtual void ShowCaption(const std::string& text) = 0;
  /// The bar and the status label get what the RepaintNow that follows
  /// paints, each only when it changed. The label gets one line and takes its
  /// size; with `link` set it looks like a link, and a click on it calls the
  /// logic's OnStatusClicked.
  virtual void ShowBar(BarShown bar) = 0;
  virtual void ShowStatus(const std::string& text, bool link) = 0;
  /// Paints the window now, before returning.
  virtual void RepaintNow() = 0;
  /// Calls the logic's OnFrameDue once, `delay` from now, from the event loop;
  /// a call while one waits replaces it.
  virtual void PaintLater(std::chrono::milliseconds delay) = 0;
  /// Called from the pack's threads, any number of times: has the event loop
  /// call the logic's OnPackEvents soon, on the window's thread.
  virtual void PostFromPackThread() = 0;
  /// Discards the input that came in during a pack and is still queued.
  virtual void DropQueuedInput() = 0;
  /// The pack button's caption and whether it takes clicks.
  virtual void ShowButton(const std::string& text, bool enabled) = 0;
  /// The Pack on Save check box: ticked or not, and whether it takes clicks.
  virtual void ShowPackOnSave(bool checked, bool enabled) = 0;
  /// The problems window, opened (restored when minimized, brought to the
  /// front) with `list`; it stays open beside the main window. A double click
  /// on row N calls the logic's OnProblemActivated(N), N an index into
  /// `list.rows` whatever order the user sorted the rows in.
  virtual void ShowProblems(const ProblemsList& list) = 0;
  /// The problems window shows `list` in place, keeping the user's scroll
  /// position and the selected rows that are still there. When it is closed,
  /// it opens without taking the focus if `open`, else stays closed.
  virtual void UpdateProblems(const ProblemsList& list, bool open) = 0;
  /// A line in the problems window under the list (empty: none).
  virtual void ShowProblemsMessage(const std::string& text) = 0;
  /// Closes the problems window when it is open.
  virtual void CloseProblems() = 0;
  /// Opens the file at the absolute `path` with the desktop's default
  /// application for it; false when that could not be done.
  virtual bool OpenFile(const std::string& path) = 0;
  /// Starts `argv` (argv[0] the program) and does not wait for it; the
  /// reason when it could not be started, else empty.
  virtual std::string StartProgram(const std::vector<std::string>& argv) = 0;
  /// An error box with `message`, captioned kAppTitle, for a failure at
  /// start-up. Returns when the user has closed it.
  virtual void ShowErrorBox(const std::string& message) = 0;
  /// Closes the window, as a close asked for during a pack does once it ends.
  virtual void CloseWindow() = 0;
};

/// The window's state and handlers.
///
/// A pack runs off the window's thread; its events come to OnPackEvents and
/// update the window's state, and the view is given it and paints at display
/// rate. A change is painted at once when a frame has passed since the last
/// paint, when the title changed or when the status line begins a new stage
/// or ends the pack; otherwise on the next frame, by the view's timer. The
/// title is shown as soon as it changes.
///
/// Pack on Save runs the watch loop of pack/ on a thread of its own: it packs
/// the workspace once, then each batch of saves under source/, holding the
/// workspace's lock while it is on. After each batch the status line and the
/// problems window show the whole workspace's problems.
class WindowLogic final {
 public:
  WindowLogic(WindowView& view, Platform& platform, WindowOptions options);
  /// Ends a pack or a watch that still runs: it starts no new script and is
  /// waited for.
  ~WindowLogic();

  /// Once all controls exist, before the first show: shows the title, the
  /// button, the check box, the bar and the status line, and makes the
  /// workspace's data folder when it has a source folder (never elsewhere).
  /// A failure shows the error box.
  void OnCreate();

  /// The pack button's click: starts a pack of the workspace; during one,
  /// stops it (as Ctrl-C does: every script is left whole).
  void OnPackClicked();

  /// The Pack on Save check box was ticked (`on`) or cleared.
  void OnPackOnSaveToggled(bool on);

  /// Takes the events of the pack or the watch that arrived and shows them
  /// (see WindowView::PostFromPackThread). At the end of a pack it sets the
  /// title back, shows how the pack ended, drops the input queued meanwhile,
  /// opens the problems window when there were problems, and closes the
  /// window when that was asked for meanwhile.
  void OnPackEvents();

  /// Shows one event of a pack, as OnPackEvents does for each it takes.
  void ShowEvent(const PackEvent& event);

  /// True when the window may close now. During a pack, false: the pack is
  /// stopped and the window closes when it has ended. A watch is stopped.
  bool OnCloseRequested();

  /// The frame a change waits for has come (see WindowView::PaintLater).
  void OnFrameDue();

  /// The status line was clicked: when there are problems, opens the
  /// problems window again.
  void OnStatusClicked();

  /// Row `row` of the problems window was double-clicked: opens its file at
  /// its line, with the editor command when there is one.
  void OnProblemActivated(size_t row);

  /// A pack started by the button runs: the window takes no input but the
  /// button's.
  bool Busy() const { return run_ != nullptr; }
  /// Pack on Save is on.
  bool Watching() const { return watch_ != nullptr; }
  const Workspace& CurrentWorkspace() const { return workspace_; }
  /// The problems shown: the last pack's, or while watching the whole
  /// workspace's; empty during a pack.
  const std::vector<Problem>& Problems() const { return problems_; }
  /// The last pack's warnings; empty during a pack.
  const std::vector<Problem>& Warnings() const { return warnings_; }
  /// The status line as last set (painted or waiting for its frame).
  const std::string& Status() const { return status_; }

 private:
  /// What the status line says, for deciding when to paint at once.
  enum class Line { kNone, kStageStart, kScript, kEnd };
  struct Watch;

  void SetStatus(std::string text, Line line);
  void Finish(PackResult result);
  void StartWatch();
  void StopWatch();
  void TakeWatchNews();
  void ShowWatched(std::vector<Problem> problems, std::vector<Problem> warnings);
  void WatchEnded(bool failed);
  void ShowControls();
  void Changed();
  void ShowTitle(std::string_view caption);
  void Paint();
  ProblemsList List() const;

  WindowView& view_;
  Platform& platform_;
  WindowOptions options_;
  Workspace workspace_;
  std::atomic<int> stop_{0};  ///< set by Stop, and when the window goes during a pack
  std::unique_ptr<PackRun> run_;
  std::unique_ptr<PackRun> ended_;  ///< the last pack, its thread not yet joined
  std::unique_ptr<Watch> watch_;
  std::vector<Problem> problems_;
  std::vector<Problem> warnings_;  ///< listed after the problems
  Stage stage_ = Stage::kListing;
  bool walking_ = false;      ///< the walk lists folders: the bar is busy
  int32_t bar_max_;
  int32_t bar_position_ = 0;
  std::string status_;
  Line line_ = Line::kNone;
  bool status_link_ = false;
  BarShown shown_bar_{};      ///< what the view was last given
  std::string shown_status_;
  bool shown_link_ = false;
  bool close_pending_ = false;
  bool stopping_ = false;     ///< Stop was clicked during this pack
  std::string watch_note_;    ///< what the watch last said once, for its end
  bool watch_listed_ = false;  ///< the problems window was given the watch's list
  std::chrono::steady_clock::time_point last_paint_{};
  bool paint_at_once_ = true;   ///< the next change begins a stage or follows a new title
  bool paint_pending_ = false;  ///< a change waits for its frame
};

}  // namespace varnel::app
