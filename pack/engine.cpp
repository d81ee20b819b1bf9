#include "engine.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "compiler.h"
#include "console.h"
#include "destination.h"
#include "names.h"
#include "problems.h"
#include "unit.h"

namespace varnel {
namespace {

using Clock = std::chrono::steady_clock;

class Engine {
 public:
  Engine(Platform& platform, const Workspace& workspace, const PackOptions& options,
         const EventSink& sink)
      : platform_(platform), workspace_(workspace), options_(options), sink_(sink) {}

  PackResult Run(const Plan* given, bool locked) {
    const Clock::time_point started = Clock::now();
    Send(event::Started{workspace_.name});
    Send(event::StageStarted{Stage::kListing, 0});
    Plan walked;
    if (!given) walked = MakePlan(platform_, workspace_, options_.interrupt);
    const Plan& plan = given ? *given : walked;
    for (const Problem& problem : plan.problems) Add(problem);
    result_.listed = !plan.interrupted;
    if (plan.source_missing) {
      Add(NoSourceProblem(workspace_));
    } else if (!plan.interrupted) {
      RunPlan(plan, locked);
    }
    result_.interrupt = options_.interrupt ? options_.interrupt->load() : 0;
    result_.elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started);
    SortProblems(result_.problems);
    PackResult result = result_;
    Send(event::Finished{std::move(result)});
    return result_;
  }

 private:
  void RunPlan(const Plan& plan, bool locked) {
    result_.scripts = static_cast<int32_t>(plan.scripts.size());
    // The mode and the route are chosen here, once.
    std::unique_ptr<Destination> destination =
        MakeDestination(options_.mode, platform_, options_.strip);
    std::unique_ptr<FolderLock> lock;
    if (destination->Writes() && !locked) {
      Result<std::unique_ptr<FolderLock>> opened = OpenWorkspace(platform_, workspace_);
      if (!opened) return Add(WorkspaceProblem(workspace_, opened.error()));
      lock = std::move(*opened);
    }
    const Stage stage = destination->UnitStage();
    Send(event::StageStarted{stage, static_cast<int32_t>(plan.scripts.size())});
    std::unique_ptr<Compiler> compiler;
    ProgramCompiler* program = nullptr;
    if (options_.mode == PackMode::kDryRun) {
      compiler = MakePlanningCompiler();
    } else if (options_.compiler.empty()) {
      compiler = MakeBuiltInCompiler(options_.strip);
    } else {
      // Found and started before anything is written: a compiler that is
      // not there, or does not run, changes nothing.
      Result<std::string> found = platform_.FindProgram(options_.compiler);
      if (!found) return Add(CompilerNotFound(found.error()));
      auto made = std::make_unique<ProgramCompiler>(platform_, workspace_, *found,
                                                    options_.strip, options_.interrupt);
      if (std::optional<Problem> problem = made->Start()) return Add(std::move(*problem));
      program = made.get();
      compiler = std::move(made);
    }
    std::vector<std::optional<Error>> folder_errors(plan.folders.size());
    if (destination->Writes()) {
      for (size_t i = 0; i < plan.folders.size() && !Interrupted(); ++i) {
        Result<> made = platform_.MakeFolders(plan.folders[i]);
        if (!made) folder_errors[i] = made.error();
      }
    }
    outcomes_.assign(plan.scripts.size(), Outcome::kSkipped);
    const Unit unit{platform_, *compiler, *destination, options_.strip};
    RunUnits(stage, plan.scripts, [&](const PlannedScript& script) {
      const Error* folder_error = nullptr;
      if (script.folder >= 0 && folder_errors[static_cast<size_t>(script.folder)])
        folder_error = &*folder_errors[static_cast<size_t>(script.folder)];
      return RunUnit(unit, script, folder_error);
    });
    if (program) {
      if (std::optional<Problem> problem = program->Finish()) Add(std::move(*problem));
    }
    if (options_.mode == PackMode::kDryRun) ListPlan(plan);
  }

  Problem CompilerNotFound(const Error& error) const {
    Problem problem;
    problem.kind = ProblemKind::kCompiler;
    problem.file = error.path.empty() ? options_.compiler : error.path;
    std::string why = error.reason;
    if (error.kind == ErrorKind::kMissing)
      why += " (a relative name is a path from the folder the pack was started in; PATH is not "
             "searched)";
    problem.message = "no compiler program there: " + why +
                      "; nothing was compiled and data/ was left as it was. Name a Lua 5.0 "
                      "compiler with --luac or VARNEL_LUAC, or neither for the built-in one.";
    return problem;
  }

  // The copies, the settings files left out, then the compiles, each sorted
  // by path as problems are.
  void ListPlan(const Plan& plan) {
    auto add_sorted = [&](std::vector<PlanLine> lines) {
      std::sort(lines.begin(), lines.end(),
                [](const PlanLine& a, const PlanLine& b) { return a.from < b.from; });
      result_.plan.insert(result_.plan.end(), lines.begin(), lines.end());
    };
    std::vector<PlanLine> copies, skips, compiles;
    for (size_t i = 0; i < plan.mirrored; ++i)
      copies.push_back({PlanLine::Action::kCopy, plan.scripts[i].source, plan.scripts[i].data});
    for (const std::string& path : plan.skipped) skips.push_back({PlanLine::Action::kSkip, path, {}});
    for (size_t i = 0; i < plan.scripts.size(); ++i)
      if (outcomes_[i] == Outcome::kToCompile)
        compiles.push_back({PlanLine::Action::kCompile, plan.scripts[i].data, {}});
    add_sorted(std::move(copies));
    add_sorted(std::move(skips));
    add_sorted(std::move(compiles));
  }

  // Runs unit(script) for every script on up to `jobs` threads, this one
  // among them, handing each the next script not yet taken. An interrupt
  // stops the handing out; the units that run are finished.
  template <class UnitFunction>
  void RunUnits(Stage stage, const std::vector<PlannedScript>& scripts,
                const UnitFunction& unit) {
    std::atomic<size_t> next{0};
    auto work = [&] {
      if (options_.background) LowerThreadPriority();
      for (;;) {
        if (Interrupted()) return;
        const size_t index = next++;
        if (index >= scripts.size()) return;
        UnitReport report = Guarded(unit, scripts[index]);
        Report(stage, scripts[index], index, std::move(report));
      }
    };
    const int jobs = options_.jobs > 0 ? options_.jobs : ProcessorCount();
    const size_t helpers = std::min<size_t>(static_cast<size_t>(std::max(jobs, 1)), scripts.size());
    std::vector<std::thread> threads;
    for (size_t i = 1; i < helpers; ++i) {
      try {
        threads.emplace_back(work);
      } catch (const std::exception&) {
        break;  // fewer threads is slower, not wrong
      }
    }
    work();
    for (std::thread& thread : threads) thread.join();
  }

  // A unit, with anything thrown on the way (by a platform that does) made a
  // problem, so that nothing leaves a worker thread.
  template <class UnitFunction>
  UnitReport Guarded(const UnitFunction& unit, const PlannedScript& script) {
    std::string what;
    try {
      return unit(script);
    } catch (const std::exception& e) {
      what = e.what();
    } catch (...) {
      what = "unknown error";
    }
    UnitReport report;
    report.outcome = Outcome::kFailed;
    Problem problem;
    problem.file = script.source.empty() ? script.data : script.source;
    problem.message = "unexpected failure: " + what;
    report.problems.push_back(std::move(problem));
    return report;
  }

  void Report(Stage stage, const PlannedScript& script, size_t index, UnitReport report) {
    std::unique_lock<std::mutex> lock(mutex_);
    for (Problem& problem : report.problems) result_.problems.push_back(std::move(problem));
    const bool mirrored = !script.source.empty();
    switch (report.outcome) {
      case Outcome::kCompiled: ++result_.compiled; break;
      case Outcome::kCopied: ++(mirrored ? result_.copied : result_.kept); break;
      case Outcome::kUnchanged: result_.kept += !mirrored; break;
      case Outcome::kStale: ++result_.stale; break;
      case Outcome::kFailed: ++result_.failed; break;
      default: break;
    }
    result_.written += report.wrote;
    outcomes_[index] = report.outcome;
    // A unit that an interrupt cut short is not done.
    if (report.outcome == Outcome::kSkipped) return;
    ++result_.done;
    pending_.emplace_back(std::in_place_type<event::ScriptDone>, stage, script.data,
                          script.source, report.outcome, std::move(report.reason), ++stage_done_);
    Flush(lock);
  }

  void Add(Problem problem) {
    std::lock_guard<std::mutex> lock(mutex_);
    result_.problems.push_back(std::move(problem));
  }
  void Send(PackEvent event) {
    std::unique_lock<std::mutex> lock(mutex_);
    pending_.push_back(std::move(event));
    Flush(lock);
  }
  // Hands the waiting events to the sink, in order and with the mutex
  // released; one thread at a time does it, and takes the events that
  // others add meanwhile.
  void Flush(std::unique_lock<std::mutex>& lock) {
    if (flushing_) return;
    flushing_ = true;
    while (!pending_.empty()) {
      std::vector<PackEvent> batch;
      batch.swap(pending_);
      lock.unlock();
      for (PackEvent& event : batch) sink_(std::move(event));
      lock.lock();
    }
    flushing_ = false;
  }

  bool Interrupted() const { return options_.interrupt && options_.interrupt->load() != 0; }

  Platform& platform_;
  const Workspace& workspace_;
  const PackOptions& options_;
  const EventSink& sink_;
  std::mutex mutex_;  // guards everything below
  PackResult result_;
  std::vector<Outcome> outcomes_;
  int32_t stage_done_ = 0;
  std::vector<PackEvent> pending_;
  bool flushing_ = false;
};

}  // namespace

PackResult RunEngine(Platform& platform, const Workspace& workspace, const PackOptions& options,
                     const EventSink& sink, const Plan* plan, bool locked) {
  return Engine(platform, workspace, options, sink).Run(plan, locked);
}

struct PackRun::State {
  std::mutex mutex;
  std::condition_variable arrived;
  std::deque<PackEvent> queue;
  std::function<void()> wake;
  bool over = false;
  std::thread thread;
};

PackRun::PackRun(Platform& platform, Workspace workspace, PackOptions options,
                 std::function<void()> wake)
    : state_(std::make_shared<State>()) {
  state_->wake = std::move(wake);
  auto run = [state = state_, &platform, workspace = std::move(workspace),
              options = std::move(options)] {
    RunEngine(platform, workspace, options, [&state](PackEvent event) {
      bool was_empty;
      {
        std::lock_guard<std::mutex> lock(state->mutex);
        was_empty = state->queue.empty();
        state->queue.push_back(std::move(event));
      }
      state->arrived.notify_all();
      if (was_empty && state->wake) state->wake();
    });
  };
  try {
    state_->thread = std::thread(run);
  } catch (const std::exception&) {
    run();  // no thread to be had: the pack runs here, its events wait
  }
}

PackRun::~PackRun() {
  if (state_->thread.joinable()) state_->thread.join();
}

std::vector<PackEvent> PackRun::Take(std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(state_->mutex);
  if (state_->over) return {};
  state_->arrived.wait_for(lock, timeout, [this] { return !state_->queue.empty(); });
  std::vector<PackEvent> events(std::make_move_iterator(state_->queue.begin()),
                                std::make_move_iterator(state_->queue.end()));
  state_->queue.clear();
  if (!events.empty() && std::holds_alternative<event::Finished>(events.back()))
    state_->over = true;
  return events;
}

bool PackRun::Over() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->over;
}

PackResult RunPack(Platform& platform, const Workspace& workspace, const PackOptions& options,
                   const std::function<void(const PackEvent&)>& on_event) {
  PackRun run(platform, workspace, options);
  PackResult result;
  while (!run.Over()) {
    for (PackEvent& event : run.Take(std::chrono::hours(1))) {
      if (on_event) on_event(event);
      if (auto* finished = std::get_if<event::Finished>(&event)) result = std::move(finished->result);
    }
  }
  return result;
}

std::string ChooseCompiler(Platform& platform, const CompilerSources& sources) {
  auto from_start = [&](const std::string& name) {
    // A path from the root of the current drive ("\\tools\\luac.exe" on
    // Windows) is kept as it is: a folder before it would break it.
    const bool rooted = name[0] == '/' || name[0] == kNativeSeparator;
    if (rooted || IsAbsolutePath(name) || sources.start_folder.empty()) return name;
    return NormalizeDir(sources.start_folder) + name;
  };
  if (!sources.named.empty()) return from_start(sources.named);
  if (sources.variable && !sources.variable->empty()) return from_start(*sources.variable);
#ifdef _WIN32
  // A compiler of one's own choice dropped beside the program or into the
  // workspace, as on Windows programs are handed about.
  for (const std::string& candidate : {sources.program_folder + "luac.exe", std::string("luac.exe")})
    if (Result<std::string> found = platform.FindProgram(candidate)) return *found;
#else
  (void)platform;
#endif
  return {};
}

}  // namespace varnel
