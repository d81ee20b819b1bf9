#include "window_logic.h"

#include <algorithm>
#include <exception>
#include <functional>

#include "layout.h"

namespace varnel::app {
namespace {

// Runs a handler as a window event does: a false result or an exception ends
// it, and the message for the error box comes back, empty when it ended
// normally. A GUI must outlive whatever a handler meets.
std::string Guarded(const std::function<bool(std::string* err)>& handler) {
  std::string err;
  try {
    if (handler(&err)) return {};
    return err.empty() ? "failed without a message" : err;
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "failed with an unknown error";
  }
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The stage a status line names: the part before ": ", or all of it.
std::string_view StageOf(std::string_view status) {
  return status.substr(0, status.find(": "));
}

}  // namespace

std::string PackCaption(std::string_view project_name) {
  return std::string(kAppTitle) + " - " + std::string(project_name);
}

std::string WindowTitle(std::string_view caption, std::string_view workspace_name) {
  if (workspace_name.empty()) return std::string(caption);
  return std::string(workspace_name) + " \xE2\x80\x94 " + std::string(caption);
}

BarShown ShownBar(int32_t maximum, int32_t position) {
  if (maximum <= 0) return {1, position > 0 ? 1 : 0};
  return {maximum, std::clamp(position, 0, maximum)};
}

std::string OneLine(std::string text) {
  const std::string replacement = "\xEF\xBF\xBD";
  for (size_t at = text.find_first_of("\r\n"); at != std::string::npos;
       at = text.find_first_of("\r\n", at + replacement.size()))
    text.replace(at, 1, replacement);
  return text;
}

ErrorBoxText MakeErrorBoxText(std::string_view message) {
  while (!message.empty() && IsBlank(message.front())) message.remove_prefix(1);
  while (!message.empty() && IsBlank(message.back())) message.remove_suffix(1);
  size_t lines = 1, cut = std::string_view::npos;
  for (size_t at = 0; at < message.size(); ++at) {
    if (message[at] != '\n') continue;
    if (lines == kErrorBoxLines) cut = at;
    ++lines;
  }
  if (cut == std::string_view::npos) return {std::string(message), {}};
  return {std::string(message.substr(0, cut)) + "\n\n... and " +
              std::to_string(lines - kErrorBoxLines) + " more lines.",
          std::string(message)};
}

WindowLogic::WindowLogic(WindowView& view, Platform& platform, WindowOptions options)
    : view_(view),
      platform_(platform),
      options_(std::move(options)),
      bar_max_(MainLayout().Control(Role::kProgressBar).progress_max) {}

void WindowLogic::OnCreate() {
  ShowTitle(kAppTitle);
  shown_bar_ = ShownBar(bar_max_, bar_position_);
  view_.ShowBar(shown_bar_);
  view_.ShowStatus(shown_status_);
  std::string message = Guarded([this](std::string*) {
    InitProject(platform_, project_, kProjectName, kDataFolder, kSourceFolder);
    return true;
  });
  if (!message.empty()) view_.ShowErrorBox(message);
}

void WindowLogic::OnPackClicked() {
  if (busy_) return;
  busy_ = true;
  std::string message = Guarded([this](std::string* err) {
    PackContext ctx{platform_, *this, options_.pack, {}};
    PackProject(ctx, project_);
    ShowTitle(kAppTitle);
    if (ctx.problems.empty()) return true;
    *err = DescribeProblems(ctx.problems);
    return false;
  });
  // The last report may still wait for its frame, or a failure may have come
  // before a report was painted: the end is always shown.
  if (paint_pending_ || status_ != shown_status_ ||
      ShownBar(bar_max_, bar_position_) != shown_bar_)
    Paint();
  view_.DropQueuedInput();
  busy_ = false;
  if (!message.empty()) view_.ShowErrorBox(message);
  if (close_pending_) {
    close_pending_ = false;
    view_.CloseWindow();
  }
}

bool WindowLogic::OnCloseRequested() {
  if (busy_) close_pending_ = true;
  return !busy_;
}

void WindowLogic::OnFrameDue() {
  if (paint_pending_) Paint();
}

void WindowLogic::SetProjectName(const std::string& name) {
  ShowTitle(PackCaption(name));
  paint_at_once_ = true;
}

void WindowLogic::SetProgressMax(int32_t maximum) { bar_max_ = maximum; }

void WindowLogic::SetProgressPosition(int32_t position) { bar_position_ = position; }

void WindowLogic::SetStatusText(const std::string& text) {
  std::string line = OneLine(text);
  if (StageOf(line) != StageOf(status_)) paint_at_once_ = true;
  status_ = std::move(line);
}

void WindowLogic::RepaintNow() {
  const auto since_paint = options_.clock() - last_paint_;
  if (paint_at_once_ || since_paint >= kFrameTime) {
    Paint();
  } else if (!paint_pending_) {
    paint_pending_ = true;
    view_.PaintLater(
        std::chrono::ceil<std::chrono::milliseconds>(kFrameTime - since_paint));
  }
}

void WindowLogic::KeepAlive() {
  if (paint_pending_ && options_.clock() - last_paint_ >= kFrameTime) Paint();
  view_.KeepAlive();
}

void WindowLogic::ShowTitle(std::string_view caption) {
  view_.ShowCaption(WindowTitle(caption, options_.workspace_name));
}

void WindowLogic::Paint() {
  // The view is told only what changed, and only now: a toolkit's label
  // measures its text on every change, which 20,000 reports a second would
  // pay for with nothing to show.
  BarShown bar = ShownBar(bar_max_, bar_position_);
  if (bar != shown_bar_) view_.ShowBar(shown_bar_ = bar);
  if (status_ != shown_status_) view_.ShowStatus(shown_status_ = status_);
  view_.RepaintNow();
  last_paint_ = options_.clock();
  paint_at_once_ = paint_pending_ = false;
}

}  // namespace varnel::app
