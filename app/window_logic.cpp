#include "window_logic.h"

#include <algorithm>
#include <type_traits>
#include <utility>

#include "console.h"
#include "layout.h"
#include "names.h"

namespace varnel::app {

std::string PackCaption(std::string_view workspace_name) {
  return std::string(kAppTitle) + " - " + std::string(workspace_name);
}

std::string WindowTitle(std::string_view caption, std::string_view folder_name) {
  if (folder_name.empty()) return std::string(caption);
  return std::string(folder_name) + " \xE2\x80\x94 " + std::string(caption);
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

std::string CountOfProblems(size_t count) {
  return std::to_string(count) + (count == 1 ? " problem" : " problems");
}

ProblemRow RowOf(const Problem& problem) {
  std::string_view message = problem.message;
  message = message.substr(0, message.find_first_of("\r\n"));
  return {OneLine(problem.file), problem.line > 0 ? std::to_string(problem.line) : "",
          std::string(message)};
}

ProblemsList MakeProblemsList(const std::vector<Problem>& problems) {
  ProblemsList list;
  list.heading = CountOfProblems(problems.size());
  for (const Problem& problem : problems) {
    list.rows.push_back(RowOf(problem));
    list.text += DescribeProblem(problem);
    list.text += '\n';
  }
  return list;
}

WindowLogic::WindowLogic(WindowView& view, Platform& platform, WindowOptions options)
    : view_(view),
      platform_(platform),
      options_(std::move(options)),
      bar_max_(MainLayout().Control(Role::kProgressBar).progress_max) {
  // The window's own stop, unless the caller keeps one.
  if (!options_.pack.interrupt) options_.pack.interrupt = &stop_;
  options_.pack.background = true;  // the window's thread comes first
}

WindowLogic::~WindowLogic() {
  stop_ = 15;
  run_.reset();
}

void WindowLogic::OnCreate() {
  ShowTitle(kAppTitle);
  shown_bar_ = ShownBar(bar_max_, bar_position_);
  view_.ShowBar(shown_bar_);
  view_.ShowStatus(shown_status_, shown_link_);
  workspace_ = LocalWorkspace();
  Result<> made = MakeDataFolder(platform_, workspace_);
  if (!made)
    view_.ShowErrorBox("Cannot make the data folder " + workspace_.data_dir + ": " +
                       made.error().reason);
}

void WindowLogic::OnPackClicked() {
  if (Busy()) return;
  problems_.clear();
  status_link_ = false;
  view_.CloseProblems();
  stop_ = 0;
  // The wake call comes from the pack's threads; the view posts it over.
  run_ = std::make_unique<PackRun>(platform_, workspace_, options_.pack,
                                   [&view = view_] { view.PostFromPackThread(); });
}

void WindowLogic::OnPackEvents() {
  if (!run_) return;
  std::vector<PackEvent> events = run_->Take(std::chrono::milliseconds(0));
  if (events.empty()) return;  // the next event to arrive wakes the window again
  for (const PackEvent& event : events) ShowEvent(event);
  // More may have come meanwhile, and the pack wakes the window only for an
  // event into an empty queue: look again, but only after the event loop has
  // had its turn, so that input, paints and the desktop's pings are answered
  // however fast the pack reports.
  if (run_) view_.PostFromPackThread();
}

void WindowLogic::ShowEvent(const PackEvent& event) {
  std::visit(
      [this](const auto& e) {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, event::Started>) {
          ShowTitle(PackCaption(e.workspace_name));
          paint_at_once_ = true;
        } else if constexpr (std::is_same_v<E, event::StageStarted>) {
          stage_ = e.stage;
          bar_max_ = e.total;
          bar_position_ = 0;
          switch (e.stage) {
            case Stage::kListing:
              SetStatus("Listing Scripts", Line::kStageStart);
              break;
            case Stage::kCopying:
              SetStatus("Copying Source Files", Line::kStageStart);
              break;
            case Stage::kPacking:
            case Stage::kCompiling:
              SetStatus("Packing Scripts", Line::kStageStart);
              break;
            case Stage::kChecking:
              SetStatus("Checking Scripts", Line::kStageStart);
              break;
            case Stage::kVerifying:
              SetStatus("Verifying Scripts", Line::kStageStart);
              break;
          }
          Changed();
        } else if constexpr (std::is_same_v<E, event::ScriptDone>) {
          const char* doing = "Packing File: ";
          if (e.stage == Stage::kCopying) doing = "Copying File: ";
          if (e.stage == Stage::kChecking) doing = "Checking File: ";
          if (e.stage == Stage::kVerifying) doing = "Verifying File: ";
          bar_position_ = e.done;
          SetStatus(doing + NameOf(e.source.empty() ? e.path : e.source), Line::kScript);
          Changed();
        } else if constexpr (std::is_same_v<E, event::Finished>) {
          Finish(e.result);
        }
      },
      event);
}

void WindowLogic::SetStatus(std::string text, Line line) {
  // The first line of a stage, and the end, are painted at once; the lines
  // naming each script of a stage wait for their frame.
  if (line != line_ || line != Line::kScript) paint_at_once_ = true;
  status_ = OneLine(std::move(text));
  line_ = line;
}

void WindowLogic::Finish(const PackResult& result) {
  problems_ = result.problems;
  std::string status;
  if (!problems_.empty())
    status = "Done with " + CountOfProblems(problems_.size());
  else if (result.Interrupted())
    status = "Stopped";
  else if (result.scripts == 0)
    status = std::string("Finished: no scripts in ") + kSourceFolder;
  else
    status = "Finished";
  SetStatus(status, Line::kEnd);
  status_link_ = !problems_.empty();
  ShowTitle(kAppTitle);
  Paint();
  view_.DropQueuedInput();
  run_.reset();
  if (close_pending_) {
    close_pending_ = false;
    view_.CloseWindow();
    return;
  }
  if (!problems_.empty()) view_.ShowProblems(MakeProblemsList(problems_));
}

bool WindowLogic::OnCloseRequested() {
  if (Busy()) close_pending_ = true;
  return !Busy();
}

void WindowLogic::OnFrameDue() {
  if (paint_pending_) Paint();
}

void WindowLogic::OnStatusClicked() {
  if (!Busy() && !problems_.empty()) view_.ShowProblems(MakeProblemsList(problems_));
}

void WindowLogic::OnProblemActivated(size_t row) {
  if (row >= problems_.size() || problems_[row].file.empty()) return;
  std::string path = problems_[row].file;
  if (!IsAbsolutePath(path)) {
    std::string folder = CurrentFolder();
    if (folder.empty()) return;
    path = NormalizeDir(folder) + path;
  }
  view_.OpenFile(path);
}

void WindowLogic::Changed() {
  const auto since_paint = options_.clock() - last_paint_;
  if (paint_at_once_ || since_paint >= kFrameTime) {
    Paint();
  } else if (!paint_pending_) {
    paint_pending_ = true;
    view_.PaintLater(std::chrono::ceil<std::chrono::milliseconds>(kFrameTime - since_paint));
  }
}

void WindowLogic::ShowTitle(std::string_view caption) {
  view_.ShowCaption(WindowTitle(caption, options_.folder_name));
}

void WindowLogic::Paint() {
  // The view is told only what changed, and only now: a toolkit's label
  // measures its text on every change, which thousands of scripts a second
  // would pay for with nothing to show.
  BarShown bar = ShownBar(bar_max_, bar_position_);
  if (bar != shown_bar_) view_.ShowBar(shown_bar_ = bar);
  if (status_ != shown_status_ || status_link_ != shown_link_)
    view_.ShowStatus(shown_status_ = status_, shown_link_ = status_link_);
  view_.RepaintNow();
  last_paint_ = options_.clock();
  paint_at_once_ = paint_pending_ = false;
}

}  // namespace varnel::app
