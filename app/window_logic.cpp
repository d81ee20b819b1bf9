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

}  // namespace

std::string PackCaption(std::string_view project_name) {
  return std::string(kAppTitle) + " - " + std::string(project_name);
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

WindowLogic::WindowLogic(WindowView& view, Platform& platform, PackOptions options)
    : view_(view),
      platform_(platform),
      options_(std::move(options)),
      bar_max_(MainLayout().Control(Role::kProgressBar).progress_max) {}

void WindowLogic::OnCreate() {
  view_.ShowCaption(kAppTitle);
  view_.ShowBar(ShownBar(bar_max_, bar_position_));
  view_.ShowStatus(status_);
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
    PackContext ctx{platform_, *this, options_, {}};
    PackProject(ctx, project_);
    view_.ShowCaption(kAppTitle);
    if (ctx.problems.empty()) return true;
    *err = DescribeProblems(ctx.problems);
    return false;
  });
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

void WindowLogic::SetProjectName(const std::string& name) { view_.ShowCaption(PackCaption(name)); }

void WindowLogic::SetProgressMax(int32_t maximum) {
  bar_max_ = maximum;
  view_.ShowBar(ShownBar(bar_max_, bar_position_));
}

void WindowLogic::SetProgressPosition(int32_t position) {
  bar_position_ = position;
  view_.ShowBar(ShownBar(bar_max_, bar_position_));
}

void WindowLogic::SetStatusText(const std::string& text) {
  std::string line = OneLine(text);
  if (line == status_) return;
  status_ = std::move(line);
  view_.ShowStatus(status_);
}

void WindowLogic::RepaintNow() { view_.RepaintNow(); }

void WindowLogic::KeepAlive() { view_.KeepAlive(); }

}  // namespace varnel::app
