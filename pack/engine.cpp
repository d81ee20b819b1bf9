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

#include "console.h"
#include "problems.h"
#include "unit.h"

namespace varnel {
namespace {

using Clock = std::chrono::steady_clock;

Problem WorkspaceProblem(const std::string& file, std::string message) {
  Problem problem;
  problem.kind = ProblemKind::kWorkspace;
  problem.file = file;
  problem.message = std::move(message);
  return problem;
}

class Engine {
 public:
  Engine(Platform& platform, const Workspace& workspace, const PackOptions& options,
         const EventSink& sink)
      : platform_(platform), workspace_(workspace), options_(options), sink_(sink) {
    unit_options_.mode = options.mode;
    unit_options_.strip = options.strip;
    unit_options_.interrupt = options.interrupt;
  }

  PackResult Run(const Plan* given, bool locked) {
    const Clock::time_point started = Clock::now();
    Send(event::Started{workspace_.name});
    Send(event::StageStarted{Stage::kListing, 0});
    std::unique_ptr<FolderLock> lock;
    if (Prepare(locked, &lock)) {
      Plan walked;
      if (!given) walked = MakePlan(platform_, workspace_, options_.interrupt);
      const Plan& plan = given ? *given : walked;
      for (const Problem& problem : plan.problems) Add(problem);
      if (plan.source_missing)
        Add(WorkspaceProblem(workspace_.source_dir, "no source folder here, nothing to pack"));
      else if (!plan.interrupted)
        RunPlan(plan);
    }
    result_.interrupt = options_.interrupt ? options_.interrupt->load() : 0;
    result_.elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started);
    SortProblems(result_.problems);
    PackResult result = result_;
    Send(event::Finished{std::move(result)});
    return result_;
  }

 private:
  // The source folder must be there; a pack makes the data folder and holds
  // its lock, so that no other pack of the workspace works on it meanwhile.
  bool Prepare(bool locked, std::unique_ptr<FolderLock>* lock) {
    Result<FolderListing> source = platform_.ListFolder(workspace_.source_dir);
    if (source.missing()) {
      Add(WorkspaceProblem(workspace_.source_dir, "no source folder here, nothing to pack"));
      return false;
    }
    if (options_.mode != PackMode::kPack || locked) return true;
    Result<> made = MakeDataFolder(platform_, workspace_);
    if (!made) {
      Add(FileProblem(ProblemKind::kWorkspace, workspace_.data_dir, made.error()));
      return false;
    }
    Result<std::unique_ptr<FolderLock>> taken = platform_.LockFolder(workspace_.data_dir);
    if (!taken) {
      Add(taken.error().kind == ErrorKind::kBusy
              ? WorkspaceProblem(workspace_.data_dir,
                                 "another pack of this workspace is running; nothing was changed")
              : FileProblem(ProblemKind::kWorkspace, workspace_.data_dir, taken.error()));
      return false;
    }
    *lock = std::move(*taken);
    return true;
  }

  void RunPlan(const Plan& plan) {
    result_.scripts = static_cast<int32_t>(plan.scripts.size());
    std::vector<std::optional<Error>> folder_errors(plan.folders.size());
    if (options_.mode == PackMode::kPack) {
      for (size_t i = 0; i < plan.folders.size() && !Interrupted(); ++i) {
        Result<> made = platform_.MakeFolders(plan.folders[i]);
        if (!made) folder_errors[i] = made.error();
      }
    }
    auto folder_error = [&](const PlannedScript& script) -> const Error* {
      if (script.folder < 0 || !folder_errors[static_cast<size_t>(script.folder)]) return nullptr;
      return &*folder_errors[static_cast<size_t>(script.folder)];
    };
    outcomes_.assign(plan.scripts.size(), Outcome::kSkipped);
    if (options_.compiler.empty()) {
      RunUnits(BuiltInStage(), plan.scripts, [&](const PlannedScript& script, size_t) {
        return PackUnit(platform_, script, unit_options_, folder_error(script));
      });
    } else {
      RunWithProgram(plan, folder_error);
    }
    if (options_.mode == PackMode::kDryRun) ListPlan(plan);
  }

  Stage BuiltInStage() const {
    switch (options_.mode) {
      case PackMode::kPack: return Stage::kPacking;
      case PackMode::kCheck: return Stage::kChecking;
      default: return Stage::kVerifying;
    }
  }

  template <class FolderError>
  void RunWithProgram(const Plan& plan, const FolderError& folder_error) {
    const bool in_place = options_.mode == PackMode::kPack;
    RunUnits(in_place ? Stage::kCopying : Stage::kListing, plan.scripts,
             [&](const PlannedScript& script, size_t) {
               return CopyUnit(platform_, script, unit_options_, folder_error(script));
             });
    if (Interrupted() || options_.mode == PackMode::kDryRun) return;
    std::vector<PlannedScript> listed;
    for (size_t i = 0; i < plan.scripts.size(); ++i)
      if (needs_program_.count(i)) listed.push_back(plan.scripts[i]);
    if (listed.empty()) return;
    Result<std::string> program = platform_.FindProgram(options_.compiler);
    if (!program) {
      Problem problem;
      problem.kind = ProblemKind::kCompiler;
      problem.file = options_.compiler;
      problem.message = "no compiler program there; " + std::to_string(listed.size()) +
                        (listed.size() == 1 ? " script was" : " scripts were") +
                        " left uncompiled. Name a Lua 5.0 compiler with --luac or VARNEL_LUAC, "
                        "or neither for the built-in one.";
      Add(problem);
      return;
    }
    unit_options_.compiler = *program;
    std::string scratch;
    if (!in_place) {
      Result<std::string> made = platform_.MakeTemporaryFolder();
      if (!made) {
        Add(FileProblem(ProblemKind::kFile, "", made.error()));
        return;
      }
      scratch = *made;
    }
    needs_program_.clear();
    RunUnits(in_place ? Stage::kCompiling : BuiltInStage(), listed,
             [&](const PlannedScript& script, size_t index) {
               const std::string output =
                   in_place ? script.data : scratch + std::to_string(index) + ".out";
               UnitReport report = ProgramUnit(platform_, script, unit_options_, output);
               if (!in_place) (void)platform_.RemoveFile(output);
               return report;
             });
    if (!scratch.empty()) {
      Result<> removed = platform_.RemoveFolder(scratch);
      if (!removed) Add(FileProblem(ProblemKind::kFile, scratch, removed.error(), ", not removed"));
    }
  }

  void ListPlan(const Plan& plan) {
    for (size_t i = 0; i < plan.mirrored; ++i)
      result_.plan.push_back({PlanLine::Action::kCopy, plan.scripts[i].source, plan.scripts[i].data});
    for (const std::string& path : plan.skipped)
      result_.plan.push_back({PlanLine::Action::kSkip, path, {}});
    for (size_t i = 0; i < plan.scripts.size(); ++i)
      if (outcomes_[i] == Outcome::kToCompile)
        result_.plan.push_back({PlanLine::Action::kCompile, plan.scripts[i].data, {}});
  }

  // Runs unit(script, index) for every script on up to `jobs` threads, this
  // one among them, handing each the next script not yet taken. An interrupt
  // stops the handing out; the units that run are finished.
  template <class Unit>
  void RunUnits(Stage stage, const std::vector<PlannedScript>& scripts, const Unit& unit) {
    Send(event::StageStarted{stage, static_cast<int32_t>(scripts.size())});
    std::atomic<size_t> next{0};
    int32_t done = 0;
    auto work = [&] {
      if (options_.background) LowerThreadPriority();
      for (;;) {
        if (Interrupted()) return;
        const size_t index = next++;
        if (index >= scripts.size()) return;
        UnitReport report = Guarded(unit, scripts[index], index);
        Report(stage, scripts[index], index, std::move(report), &done);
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
  template <class Unit>
  UnitReport Guarded(const Unit& unit, const PlannedScript& script, size_t index) {
    std::string what;
    try {
      return unit(script, index);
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

  void Report(Stage stage, const PlannedScript& script, size_t index, UnitReport report,
              int32_t* done) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (Problem& problem : report.problems) AddLocked(std::move(problem));
    const bool mirrored = !script.source.empty();
    switch (report.outcome) {
      case Outcome::kCompiled: ++result_.compiled; break;
      case Outcome::kCopied: result_.copied += mirrored; break;
      case Outcome::kStale: ++result_.stale; break;
      default: break;
    }
    // A copy that the compiler program then writes over counts once.
    result_.written += report.wrote && !report.needs_program;
    if (report.needs_program) needs_program_.insert(index);
    if (stage != Stage::kCompiling && index < outcomes_.size()) outcomes_[index] = report.outcome;
    ++result_.done;
    sink_(event::ScriptDone{stage, script.data, script.source, report.outcome,
                            std::move(report.reason), ++*done});
  }

  void Add(Problem problem) {
    std::lock_guard<std::mutex> lock(mutex_);
    AddLocked(std::move(problem));
  }
  void AddLocked(Problem problem) {
    result_.problems.push_back(std::move(problem));
  }
  void Send(PackEvent event) {
    std::lock_guard<std::mutex> lock(mutex_);
    sink_(std::move(event));
  }

  bool Interrupted() const { return options_.interrupt && options_.interrupt->load() != 0; }

  Platform& platform_;
  const Workspace& workspace_;
  const PackOptions& options_;
  const EventSink& sink_;
  UnitOptions unit_options_;
  std::mutex mutex_;  // guards result_, outcomes_, needs_program_ and the sink
  PackResult result_;
  std::vector<Outcome> outcomes_;
  std::set<size_t> needs_program_;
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

std::string ChooseCompiler(Platform& platform, const std::string& named) {
  if (!named.empty()) return named;
  if (std::optional<std::string> variable = Environment("VARNEL_LUAC")) return *variable;
#ifdef _WIN32
  // A compiler of one's own choice dropped beside the program or into the
  // workspace, as on Windows programs are handed about.
  for (const std::string& candidate : {ProgramFolder() + "luac.exe", std::string("luac.exe")})
    if (platform.FindProgram(candidate)) return candidate;
#else
  (void)platform;
#endif
  return {};
}

}  // namespace varnel
