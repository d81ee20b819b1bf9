#include "window_logic.h"

#include <algorithm>
#include <ctime>
#include <deque>
#include <mutex>
#include <thread>
#include <type_traits>
#include <utility>

#include "console.h"
#include "layout.h"
#include "names.h"
#include "watching.h"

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
  return GroupedNumber(static_cast<long long>(count)) + (count == 1 ? " problem" : " problems");
}

std::string CountOfProblemsAndWarnings(size_t problems, size_t warnings) {
  const std::string counted_warnings =
      std::to_string(warnings) + (warnings == 1 ? " warning" : " warnings");
  if (problems == 0 && warnings > 0) return counted_warnings;
  return CountOfProblems(problems) + (warnings > 0 ? ", " + counted_warnings : "");
}

ProblemRow RowOf(const Problem& problem) {
  std::string_view message = problem.message;
  message = message.substr(0, message.find_first_of("\r\n"));
  const bool warning = problem.severity == Severity::kWarning;
  std::string text(message);
  if (!problem.check.empty()) text += " [" + problem.check + "]";
  return {OneLine(problem.file), problem.line > 0 ? std::to_string(problem.line) : "",
          warning ? "warning" : "error", std::move(text)};
}

ProblemsList MakeProblemsList(const std::vector<Problem>& problems,
                              const std::vector<Problem>& warnings, std::string_view folder_name) {
  ProblemsList list;
  list.title = "Problems \xE2\x80\x94 " + WindowTitle(kAppTitle, folder_name);
  list.heading = CountOfProblemsAndWarnings(problems.size(), warnings.size());
  for (const std::vector<Problem>* group : {&problems, &warnings})
    for (const Problem& problem : *group) {
      list.rows.push_back(RowOf(problem));
      list.lines.push_back(DescribeProblem(problem, true) + '\n');
      list.text += list.lines.back();
    }
  return list;
}

std::string CopiedRows(const ProblemsList& list, std::vector<size_t> selected) {
  std::sort(selected.begin(), selected.end());
  selected.erase(std::unique(selected.begin(), selected.end()), selected.end());
  std::string text;
  for (size_t row : selected)
    if (row < list.lines.size()) text += list.lines[row];
  return text;
}

std::string DetailOf(const ProblemsList& list, size_t row) {
  if (row >= list.lines.size()) return {};
  std::string_view text = list.lines[row];
  if (text.ends_with('\n')) text.remove_suffix(1);
  return std::string(text);
}

std::string TimeOfDayNow() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
#ifdef _WIN32
  localtime_s(&local, &now);
#else
  localtime_r(&now, &local);
#endif
  char text[16];
  std::strftime(text, sizeof text, "%H:%M:%S", &local);
  return text;
}

std::vector<std::string> EditorCommand(std::string_view pattern, const std::string& file,
                                       int line) {
  std::vector<std::string> words;
  std::string word;
  bool in_word = false;
  char quote = 0;
  for (char c : pattern) {
    if (quote) {
      if (c == quote) quote = 0;
      else word += c;
    } else if (c == '"' || c == '\'') {
      quote = c;
      in_word = true;
    } else if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      if (in_word) words.push_back(std::move(word));
      word.clear();
      in_word = false;
    } else {
      word += c;
      in_word = true;
    }
  }
  if (in_word) words.push_back(std::move(word));
  if (words.empty() || words[0].empty()) return {};
  const std::string line_text = std::to_string(line > 0 ? line : 1);
  bool named_file = false;
  for (std::string& w : words) {
    for (auto [key, value] : {std::pair<std::string_view, const std::string*>{"{file}", &file},
                              {"{line}", &line_text}}) {
      for (size_t at = w.find(key); at != std::string::npos; at = w.find(key, at + value->size())) {
        w.replace(at, key.size(), *value);
        named_file |= key == "{file}";
      }
    }
  }
  if (!named_file) words.push_back(file);
  return words;
}

// What Pack on Save's thread hands the window's: the watch's events, the
// workspace's problems and warnings after each batch, a note, its end.
struct WindowLogic::Watch {
  struct News {
    enum class Kind { kEvent, kProblems, kNote, kEnded } kind;
    PackEvent event{};
    std::vector<Problem> problems;
    std::vector<Problem> warnings;
    std::string note;
    bool failed = false;
  };
  std::unique_ptr<Watcher> watcher;
  std::atomic<int> stop{0};
  std::mutex mutex;
  std::deque<News> news;
  std::thread thread;

  // True when the queue was empty: the window must be woken.
  bool Put(News item) {
    std::lock_guard<std::mutex> lock(mutex);
    news.push_back(std::move(item));
    return news.size() == 1;
  }
  std::deque<News> Take() {
    std::lock_guard<std::mutex> lock(mutex);
    return std::exchange(news, {});
  }
};

WindowLogic::WindowLogic(WindowView& view, Platform& platform, WindowOptions options)
    : view_(view),
      platform_(platform),
      options_(std::move(options)),
      bar_max_(MainLayout().Control(Role::kProgressBar).progress_max) {
  // The window's own stop, unless the caller keeps one.
  if (!options_.pack.interrupt) options_.pack.interrupt = &stop_;
  // The pack's threads keep the window's priority: a lower one let anything
  // else busy on the machine starve them (2 to 4 times slower beside two
  // busy processes), and the window answers the desktop anyway, since it
  // takes one batch of events per turn of its event loop.
  options_.pack.background = false;
}

WindowLogic::~WindowLogic() {
  stop_ = 15;
  run_.reset();
  ended_.reset();
  StopWatch();
}

void WindowLogic::OnCreate() {
  ShowTitle(kAppTitle);
  ShowControls();
  shown_bar_ = ShownBar(bar_max_, bar_position_);
  view_.ShowBar(shown_bar_);
  view_.ShowStatus(shown_status_, shown_link_);
  workspace_ = LocalWorkspace();
  // A folder without source/ is no workspace: nothing is made in it.
  if (platform_.ListFolder(workspace_.source_dir).missing()) return;
  Result<> made = MakeDataFolder(platform_, workspace_);
  if (!made)
    view_.ShowErrorBox("Cannot make the data folder " + workspace_.data_dir + ": " +
                       made.error().reason);
}

void WindowLogic::ShowControls() {
  if (Busy()) {
    view_.ShowButton(kStopText, !stopping_);
    view_.ShowPackOnSave(false, false);
  } else {
    // While Pack on Save is on, the watch packs; a click would only wait for it.
    view_.ShowButton(kPackText, !Watching());
    view_.ShowPackOnSave(Watching(), true);
  }
}

void WindowLogic::OnPackClicked() {
  if (Busy()) {
    if (stopping_) return;
    stopping_ = true;
    stop_ = 2;  // as Ctrl-C: no new script starts, those running end whole
    SetStatus("Stopping\xE2\x80\xA6", Line::kEnd);
    ShowControls();
    Paint();
    return;
  }
  if (Watching()) return;
  problems_.clear();
  warnings_.clear();
  status_link_ = false;
  stopping_ = false;
  view_.CloseProblems();
  view_.ShowProblemsMessage("");
  ended_.reset();
  stop_ = 0;
  // The wake call comes from the pack's threads; the view posts it over.
  run_ = std::make_unique<PackRun>(platform_, workspace_, options_.pack,
                                   [&view = view_] { view.PostFromPackThread(); });
  ShowControls();
}

void WindowLogic::OnPackOnSaveToggled(bool on) {
  if (on == Watching() || Busy()) {
    ShowControls();
    return;
  }
  if (on) {
    StartWatch();
  } else {
    StopWatch();
    walking_ = false;
    SetStatus("Pack on Save is off", Line::kEnd);
    Paint();
  }
  ShowControls();
}

void WindowLogic::StartWatch() {
  Result<std::unique_ptr<Watcher>> watcher = options_.watch(workspace_.source_dir);
  if (!watcher) {
    Problem problem;
    problem.kind = ProblemKind::kWorkspace;
    problem.file = workspace_.source_dir;
    problem.message = watcher.missing() ? "no source folder here, nothing to pack"
                                        : watcher.error().reason + ", cannot be watched";
    problems_ = {problem};
    SetStatus("Pack on Save could not start: " + CountOfProblems(1), Line::kEnd);
    status_link_ = true;
    Paint();
    view_.ShowProblems(List());
    return;
  }
  watch_ = std::make_unique<Watch>();
  watch_->watcher = std::move(*watcher);
  watch_note_.clear();
  problems_.clear();  // the watch's list replaces an earlier pack's
  warnings_.clear();
  watch_listed_ = false;
  status_link_ = false;
  PackOptions options = options_.pack;
  options.interrupt = &watch_->stop;
  Watch& watch = *watch_;
  auto post = [&watch, &view = view_](Watch::News news) {
    if (watch.Put(std::move(news))) view.PostFromPackThread();
  };
  watch.thread = std::thread([this, &watch, post, options] {
    WatchHooks hooks;
    // Each batch's progress shows; its title and its own end do not (the
    // workspace's problems after it do), so they stay on this thread: the
    // end carries the batch's whole result.
    hooks.event = [post](const PackEvent& event) {
      if (!std::holds_alternative<event::Started>(event) &&
          !std::holds_alternative<event::Finished>(event))
        post({Watch::News::Kind::kEvent, event, {}, {}, {}, false});
    };
    hooks.outstanding = [post](const std::vector<Problem>& problems,
                               const std::vector<Problem>& warnings) {
      post({Watch::News::Kind::kProblems, {}, problems, warnings, {}, false});
    };
    hooks.note = [post](const std::string& note) {
      post({Watch::News::Kind::kNote, {}, {}, {}, note, false});
    };
    const WatchEnd end = WatchLoop(platform_, *watch.watcher, workspace_, options, hooks);
    post({Watch::News::Kind::kEnded, {}, {}, {}, {}, end.Failed()});
  });
  view_.ShowProblemsMessage("");
  SetStatus("Watching " + workspace_.source_dir, Line::kStageStart);
  Paint();
}

void WindowLogic::StopWatch() {
  if (!watch_) return;
  watch_->stop = 2;
  watch_->watcher->Wake();
  if (watch_->thread.joinable()) watch_->thread.join();
  watch_.reset();  // with the news it left
}

void WindowLogic::OnPackEvents() {
  if (watch_) TakeWatchNews();
  if (!run_) return;
  std::vector<PackEvent> events = run_->Take(std::chrono::milliseconds(0));
  if (events.empty()) return;  // the next event to arrive wakes the window again
  for (PackEvent& event : events) {
    // The result is moved, not copied: a big workspace's warnings alone
    // would take the event loop long enough to miss the desktop's ping.
    if (auto* finished = std::get_if<event::Finished>(&event))
      Finish(std::move(finished->result));
    else
      ShowEvent(event);
  }
  // More may have come meanwhile, and the pack wakes the window only for an
  // event into an empty queue: look again, but only after the event loop has
  // had its turn, so that input, paints and the desktop's pings are answered
  // however fast the pack reports.
  if (run_) view_.PostFromPackThread();
}

void WindowLogic::TakeWatchNews() {
  for (Watch::News& news : watch_->Take()) {
    switch (news.kind) {
      case Watch::News::Kind::kEvent:
        ShowEvent(news.event);
        break;
      case Watch::News::Kind::kProblems:
        ShowWatched(std::move(news.problems), std::move(news.warnings));
        break;
      case Watch::News::Kind::kNote:
        watch_note_ = news.note;
        SetStatus(news.note, Line::kEnd);
        Paint();
        break;
      case Watch::News::Kind::kEnded:
        WatchEnded(news.failed);
        return;  // the watch is gone, with anything after its end
    }
  }
}

void WindowLogic::ShowWatched(std::vector<Problem> problems, std::vector<Problem> warnings) {
  // Warnings alone leave the problems window as it is, as after a pack.
  const bool appeared = problems_.empty() && !problems.empty();
  // A save that changes neither leaves the list alone: many thousands of
  // rows are not made again for it.
  const bool same = watch_listed_ && problems == problems_ && warnings == warnings_;
  problems_ = std::move(problems);
  warnings_ = std::move(warnings);
  walking_ = false;
  const std::string count = problems_.empty() && warnings_.empty()
                                ? "no problems"
                                : CountOfProblemsAndWarnings(problems_.size(), warnings_.size());
  SetStatus("Watching " + workspace_.source_dir + " \xE2\x80\x94 " + count +
                " \xC2\xB7 last pack " + options_.time_of_day(),
            Line::kEnd);
  status_link_ = !problems_.empty() || !warnings_.empty();
  bar_position_ = bar_max_;
  Paint();
  if (same) return;
  view_.UpdateProblems(List(), appeared);
  watch_listed_ = true;
}

void WindowLogic::WatchEnded(bool failed) {
  if (watch_->thread.joinable()) watch_->thread.join();
  watch_.reset();
  walking_ = false;
  std::string status = "Pack on Save stopped";
  if (!watch_note_.empty()) status += ": " + watch_note_;
  else if (failed && !problems_.empty()) status += ": " + CountOfProblems(problems_.size());
  SetStatus(status, Line::kEnd);
  status_link_ = !problems_.empty() || !warnings_.empty();
  Paint();
  if (failed && !problems_.empty()) view_.ShowProblems(List());
  ShowControls();
}

ProblemsList WindowLogic::List() const {
  return MakeProblemsList(problems_, warnings_, options_.folder_name);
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
          walking_ = e.stage == Stage::kListing && e.total == 0;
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
        } else if constexpr (std::is_same_v<E, event::Listing>) {
          SetStatus("Listing " + e.folder, Line::kScript);
          Changed();
        } else if constexpr (std::is_same_v<E, event::Finished>) {
          Finish(PackResult(e.result));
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

void WindowLogic::Finish(PackResult result) {
  problems_ = std::move(result.problems);
  warnings_ = std::move(result.warnings);
  walking_ = false;
  std::string status;
  if (result.Interrupted())
    status = problems_.empty() ? std::string("Stopped")
                               : "Stopped with " + CountOfProblems(problems_.size());
  else if (!problems_.empty())
    status = "Done with " + CountOfProblemsAndWarnings(problems_.size(), warnings_.size());
  else if (result.scripts == 0)
    status = std::string("Finished: no scripts in ") + kSourceFolder;
  else if (!warnings_.empty())
    status = "Finished with " + CountOfProblemsAndWarnings(0, warnings_.size());
  else
    status = "Finished";
  SetStatus(status, Line::kEnd);
  // The problems window opens by itself for problems; warnings alone wait
  // for a click on the status.
  status_link_ = !problems_.empty() || !warnings_.empty();
  ShowTitle(kAppTitle);
  Paint();
  view_.DropQueuedInput();
  // Its thread still frees what the engine held (a big workspace's warnings
  // and facts, most of a second) and, after a stop, writes the record: not
  // waited for here, but by the next pack or the window's end.
  ended_ = std::move(run_);
  stopping_ = false;
  ShowControls();
  if (close_pending_) {
    close_pending_ = false;
    view_.CloseWindow();
    return;
  }
  if (!problems_.empty()) view_.ShowProblems(List());
}

bool WindowLogic::OnCloseRequested() {
  if (Busy()) {
    // Stopped as the button stops it; the window closes at its end.
    close_pending_ = true;
    if (!stopping_) OnPackClicked();
    return false;
  }
  StopWatch();
  return true;
}

void WindowLogic::OnFrameDue() {
  if (paint_pending_) Paint();
}

void WindowLogic::OnStatusClicked() {
  if (!Busy() && (!problems_.empty() || !warnings_.empty())) view_.ShowProblems(List());
}

void WindowLogic::OnProblemActivated(size_t row) {
  // rows: the problems, then the warnings
  const Problem* problem = row < problems_.size() ? &problems_[row]
                           : row - problems_.size() < warnings_.size()
                               ? &warnings_[row - problems_.size()]
                               : nullptr;
  if (!problem || problem->file.empty()) return;
  std::string path = problem->file;
  if (!IsAbsolutePath(path)) {
    std::string folder = CurrentFolder();
    if (folder.empty()) return;
    path = NormalizeDir(folder) + path;
  }
  if (!options_.editor.empty()) {
    std::vector<std::string> argv = EditorCommand(options_.editor, path, problem->line);
    const std::string failure =
        argv.empty() ? "it names no program" : view_.StartProgram(argv);
    view_.ShowProblemsMessage(
        failure.empty() ? std::string()
                        : "Cannot start the editor that VARNEL_EDITOR names (" + options_.editor +
                              "): " + failure);
    return;
  }
  view_.ShowProblemsMessage(view_.OpenFile(path)
                                ? std::string()
                                : "No application opens " + path +
                                      ". Set VARNEL_EDITOR to an editor command, e.g. "
                                      "\"code -g {file}:{line}\".");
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
  view_.ShowCaption(
      WindowTitle(caption, options_.folder_in_caption ? options_.folder_name : std::string()));
}

void WindowLogic::Paint() {
  // The view is told only what changed, and only now: a toolkit's label
  // measures its text on every change, which thousands of scripts a second
  // would pay for with nothing to show.
  BarShown bar = walking_ ? BarShown{0, 0, true} : ShownBar(bar_max_, bar_position_);
  if (bar != shown_bar_) view_.ShowBar(shown_bar_ = bar);
  if (status_ != shown_status_ || status_link_ != shown_link_)
    view_.ShowStatus(shown_status_ = status_, shown_link_ = status_link_);
  view_.RepaintNow();
  last_paint_ = options_.clock();
  paint_at_once_ = paint_pending_ = false;
}

}  // namespace varnel::app
