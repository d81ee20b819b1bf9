#include "engine.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <future>
#include <mutex>
#include <optional>
#include <set>
#include <system_error>
#include <thread>
#include <unordered_map>

#include "compiler.h"
#include "console.h"
#include "destination.h"
#include "lint.h"
#include "keeper.h"
#include "names.h"
#include "problems.h"
#include "record.h"
#include "unit.h"

namespace varnel {
namespace {

using Clock = std::chrono::steady_clock;

// While a pack's units run, a thread of its own takes in what their
// compiles tell the lint as it comes, so that little is left to take in
// after the last one.
class LintIntake {
 public:
  LintIntake(WorkspaceLint* lint, bool background) : lint_(lint) {
    try {
      thread_ = std::thread([this, background] {
        if (background) LowerThreadPriority();
        Run();
      });
    } catch (const std::system_error&) {
      // then all of it is taken in after the units
    }
  }
  LintIntake(const LintIntake&) = delete;
  LintIntake& operator=(const LintIntake&) = delete;
  ~LintIntake() {
    if (!thread_.joinable()) return;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      done_ = true;
    }
    wake_.notify_one();
    thread_.join();
  }

 private:
  void Run() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!done_) {
      lock.unlock();
      lint_->TakeInPending();
      lock.lock();
      // each wake-up takes a processor from a compile: a few, each taking
      // in much
      wake_.wait_for(lock, std::chrono::milliseconds(8), [this] { return done_; });
    }
  }
  WorkspaceLint* lint_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool done_ = false;
  std::thread thread_;
};

class Engine {
 public:
  Engine(Platform& platform, const Workspace& workspace, const PackOptions& options,
         const EventSink& sink)
      : platform_(platform), workspace_(workspace), options_(options), sink_(sink) {}

  PackResult Run(const Plan* given, bool locked, bool returns) {
    const Clock::time_point started = Clock::now();
    Send(event::Started{workspace_.name});
    Send(event::StageStarted{Stage::kListing, 0});
    // The run's own record is read while the trees are walked, by a pack
    // that holds the workspace already (its source there: a folder that is
    // not a workspace gets no data folder); RunPlan takes it, if the file is
    // still the one read.
    if (OwnRecord() && options_.mode == PackMode::kPack && !locked &&
        platform_.IdentifyFile(workspace_.source_dir)) {
      Result<std::unique_ptr<FolderLock>> opened = OpenWorkspace(platform_, workspace_);
      if (opened) early_lock_ = std::move(*opened);  // else RunPlan tells why
    }
    if (OwnRecord() && (options_.mode != PackMode::kPack || early_lock_)) {
      try {
        // and the lint's seeds made of it
        const bool seeds = SeedsLint(given == nullptr);
        preloaded_ = std::async(std::launch::async, [this, seeds] {
          Preloaded loaded;
          loaded.identity = platform_.IdentifyFile(RecordPath(workspace_));
          loaded.record = Record::Load(platform_, workspace_);
          if (seeds)
            loaded.seeds =
                RecordKeeper::LintSeeds(loaded.record, workspace_, LintKey(options_.checks_off));
          return loaded;
        });
      } catch (const std::system_error&) {
        // no thread to spare: RunPlan reads it itself
      }
    }
    if (!given)
      walked_ = MakePlan(platform_, workspace_, options_.interrupt,
                         [this](const std::string& folder) { Send(event::Listing{folder}); });
    whole_walk_ = given == nullptr;
    const Plan& plan = given ? *given : walked_;
    for (const Problem& problem : plan.problems) Add(problem);
    result_.listed = !plan.interrupted;
    if (plan.source_missing) {
      Add(NoSourceProblem(workspace_));
    } else if (!plan.interrupted) {
      RunPlan(plan, locked);
    }
    // not taken: the walk failed (an engine may outlive its run)
    if (preloaded_.valid()) preloaded_.wait();
    early_lock_.reset();
    result_.interrupt = options_.interrupt ? options_.interrupt->load() : 0;
    result_.elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started);
    SortProblems(result_.problems);
    if (!returns) {
      Send(event::Finished{std::move(result_)});
      SaveLate();
      return {};
    }
    Send(event::Finished{result_});
    SaveLate();
    return std::move(result_);
  }

 private:
  // An interrupted run's record, written after its Finished event: what was
  // done is recorded for the next pack to skip, and a record that cannot be
  // written now only costs that pack the work.
  void SaveLate() {
    if (!late_lock_) return;
    (void)keeper_->Save();
    late_lock_.reset();
  }

  // Whether the run reads a record of its own (a watch's pack has its own
  // kept from run to run).
  bool OwnRecord() const {
    const PackMode mode = options_.mode;
    const bool keeps = mode == PackMode::kPack || mode == PackMode::kVerify;
    if (!keeps && !(mode == PackMode::kDryRun && options_.prune)) return false;
    return !(options_.record && mode == PackMode::kPack);
  }

  // Whether the run's lint starts from the warnings its record keeps: a
  // pack of the whole workspace (`whole`) by the built-in compiler, with
  // warnings.
  bool SeedsLint(bool whole) const {
    return whole && options_.mode == PackMode::kPack && options_.warnings &&
           options_.compiler.empty();
  }

  // The record read during the walk, when the file is still the one that
  // was read (identified before reading it); read again otherwise.
  // The lint's seeds made of it, when it is, go to preloaded_seeds_.
  Record TakePreloaded() {
    if (!preloaded_.valid()) return Record::Load(platform_, workspace_);
    Preloaded loaded = preloaded_.get();
    const Result<FileIdentity> now = platform_.IdentifyFile(RecordPath(workspace_));
    const bool same = now ? loaded.identity && *loaded.identity == *now
                          : now.missing() && loaded.identity.missing();
    if (!same) return Record::Load(platform_, workspace_);
    preloaded_seeds_ = std::move(loaded.seeds);
    return std::move(loaded.record);
  }

  void RunPlan(const Plan& plan, bool locked) {
    result_.scripts = static_cast<int32_t>(plan.scripts.size());
    result_.left_out = static_cast<int32_t>(plan.wrong_case.size());
    // The mode and the route are chosen here, once.
    std::unique_ptr<Destination> destination =
        MakeDestination(options_.mode, platform_, options_.strip);
    std::unique_ptr<FolderLock> lock = std::move(early_lock_);
    if (destination->Writes() && !locked && !lock) {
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
      // Warnings come from the built-in compiler's pack and check; a watch
      // keeps its workspace's facts from one run to the next.
      if (options_.warnings &&
          (options_.mode == PackMode::kPack || options_.mode == PackMode::kCheck))
        lint_ = options_.lint ? options_.lint : std::make_shared<WorkspaceLint>();
      compiler = MakeBuiltInCompiler(options_.strip, lint_.get());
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
    // The record: read during the walk, under the lock (or the watch's, kept
    // from its last run); the data files whose source is gone are named,
    // deleted or listed, and leave the plan.
    RecordKeeper* keeper = nullptr;
    Plan left;
    const Plan* units_plan = &plan;
    const bool keeps = options_.mode == PackMode::kPack || options_.mode == PackMode::kVerify;
    if (keeps || (options_.mode == PackMode::kDryRun && options_.prune)) {
      std::string chunk_options = ChunkOptions(platform_, options_.strip, {});
      if (!options_.compiler.empty()) {
        Result<std::string> found = platform_.FindProgram(options_.compiler);
        chunk_options = found ? ChunkOptions(platform_, options_.strip, *found) : std::string();
      }
      if (options_.record && options_.mode == PackMode::kPack) {
        options_.record->Use(std::move(chunk_options));
        keeper = options_.record.get();
      } else {
        keeper_.emplace(platform_, workspace_, TakePreloaded(), std::move(chunk_options));
        keeper = &*keeper_;
      }
      // A pack of the whole workspace starts from the warnings the record
      // keeps, before the orphans leave it: the lint then forgets them.
      if (lint_ && SeedsLint(whole_walk_))
        seeded_ = keeper->SeedLint(*lint_, LintKey(options_.checks_off),
                                   std::move(preloaded_seeds_));
      if (SettleOrphans(*keeper, plan, stage, &left)) units_plan = &left;
    }
    std::vector<std::optional<Error>> folder_errors(plan.folders.size());
    if (destination->Writes()) {
      for (size_t i = 0; i < plan.folders.size() && !Interrupted(); ++i) {
        Result<> made = keeper ? keeper->MakeFolders(plan.folders[i])
                               : platform_.MakeFolders(plan.folders[i]);
        if (!made) folder_errors[i] = made.error();
      }
    }
    outcomes_.assign(units_plan->scripts.size(), Outcome::kSkipped);
    Unit unit{platform_, *compiler, *destination, options_.strip};
    if (keeps && keeper) unit.record = keeper;
    unit.lint = lint_.get();
    unit.lint_seeded = seeded_;
    unit.excerpts = options_.excerpts;
    {
      // a few scripts' facts are taken in after them at no cost worth a thread
      constexpr size_t kIntakeFrom = 512;
      std::optional<LintIntake> intake;
      if (lint_ && units_plan->scripts.size() >= kIntakeFrom)
        intake.emplace(lint_.get(), options_.background);
      RunUnits(stage, units_plan->scripts, [&](const PlannedScript& script) {
        const Error* folder_error = nullptr;
        if (script.folder >= 0 && folder_errors[static_cast<size_t>(script.folder)])
          folder_error = &*folder_errors[static_cast<size_t>(script.folder)];
        return RunUnit(unit, script, folder_error);
      });
    }
    if (program) {
      if (std::optional<Problem> problem = program->Finish()) Add(std::move(*problem));
    }
    if (options_.mode == PackMode::kDryRun) ListPlan(*units_plan);
    if (lint_ && !Interrupted()) {
      if (seeded_) lint_->EndSeeding(kept_);
      TakeWarnings(whole_walk_, keeper);
    }
    if (keeper && !took_) keeper->LintOutOfStep();
    if (keeper_ && destination->Writes() && Interrupted() && lock) {
      // Stopped: the run ends now and writes its record after, still
      // holding the workspace (a large record takes a while to write).
      late_lock_ = std::move(lock);
    } else if (keeper_ && destination->Writes()) {
      Result<> saved = keeper_->Save();
      if (!saved)
        Add(FileProblem(ProblemKind::kFile, RecordPath(workspace_), saved.error(),
                        ", not written"));
    }
  }

  void TakeWarnings(bool whole, RecordKeeper* keeper) {
    // A pack cut short gives no warnings.
    auto interrupted = [this] {
      if (!Interrupted()) return false;
      result_.warnings.clear();
      result_.warned_files.clear();
      return true;
    };
    // Seeded, only the scripts that changed, or read what changed, are
    // looked at; the others' warnings are as the record kept them.
    std::vector<WorkspaceLint::Weighed> weighed;
    result_.warnings =
        lint_->TakeWarnings(whole && !seeded_, whole, options_.checks_off, &result_.warned_files,
                            options_.interrupt, keeper ? &weighed : nullptr, options_.jobs);
    if (interrupted()) return;
    if (keeper) keeper->KeepWarnings(weighed, LintKey(options_.checks_off), whole && !seeded_);
    took_ = true;
    if (!options_.excerpts) return;
    // Each file read once, and walked once, for the lines the warnings are
    // on (they come sorted by file, then line).
    std::vector<Problem>& warnings = result_.warnings;
    for (size_t first = 0, end; first < warnings.size(); first = end) {
      if (interrupted()) return;
      end = first;
      while (end < warnings.size() && warnings[end].file == warnings[first].file) ++end;
      // a script found unchanged brought them, unless its warnings changed
      if (auto kept = lines_.find(warnings[first].file); kept != lines_.end()) {
        auto& lines = kept->second;
        bool all = true;
        for (size_t i = first; i < end; ++i) {
          auto at = std::lower_bound(lines.begin(), lines.end(), warnings[i].line,
                                     [](const auto& entry, int line) { return entry.first < line; });
          if (at == lines.end() || at->first != warnings[i].line)
            all = false;
          else if (i + 1 < end && warnings[i + 1].line == warnings[i].line)
            warnings[i].excerpt = at->second;
          else
            warnings[i].excerpt = std::move(at->second);  // its last warning
        }
        if (all) continue;
      }
      Result<std::string> text = platform_.ReadFile(warnings[first].file);
      if (!text) continue;
      std::string_view rest = *text;
      int line = 1;
      for (size_t i = first; i < end; ++i) {
        for (; line < warnings[i].line && !rest.empty(); ++line)
          rest.remove_prefix(std::min(rest.find('\n'), rest.size() - 1) + 1);
        if (line == warnings[i].line) warnings[i].excerpt = LineOf(rest, 1);
      }
    }
  }

  // The recorded data files whose source is gone: those a whole walk did not
  // find, or (a watch's plan) those under a path reported removed. A verify
  // names them stale; --prune deletes or lists them. True when some left the
  // plan: `*left` is then the plan without them.
  bool SettleOrphans(RecordKeeper& keeper, const Plan& plan, Stage stage, Plan* left) {
    const bool given = !whole_walk_;
    std::vector<std::string> candidates;
    if (!given) {
      candidates = keeper.NotIn(plan);
    } else {
      for (const std::string& removed : plan.removed)
        for (std::string& relative : keeper.Under(removed)) candidates.push_back(std::move(relative));
    }
    Orphans orphans = keeper.Settle(options_.mode, options_.prune, given, std::move(candidates));
    std::unique_lock<std::mutex> lock(mutex_);
    for (Problem& problem : orphans.problems) result_.problems.push_back(std::move(problem));
    result_.pruned = std::move(orphans.pruned);
    for (auto& [data, reason] : orphans.stale) {
      ++result_.stale;
      pending_.emplace_back(std::in_place_type<event::ScriptDone>, stage, data, std::string(),
                            Outcome::kStale, std::move(reason), ++stage_done_);
    }
    Flush(lock);
    if (orphans.taken.empty()) return false;
    *left = plan;
    const size_t erased = std::erase_if(left->scripts, [&](const PlannedScript& script) {
      return script.source.empty() && orphans.taken.count(script.data);
    });
    // Deleted or listed ones are no scripts of this run; stale ones were
    // verified. (Flush leaves the lock held.)
    result_.scripts -= static_cast<int32_t>(erased - orphans.stale.size());
    return true;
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

  // The copies, the files of source/ left out, then the compiles, each sorted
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
    for (const std::string& path : plan.wrong_case)
      skips.push_back({PlanLine::Action::kSkip, path, {}});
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
    if (report.kept_seed) kept_.push_back(&script.source);
    if (!report.lines.empty()) lines_.emplace(script.source, std::move(report.lines));
    switch (report.outcome) {
      case Outcome::kCompiled: ++result_.compiled; break;
      case Outcome::kCopied: ++(mirrored ? result_.copied : result_.kept); break;
      case Outcome::kUnchanged: result_.kept += !mirrored; break;
      case Outcome::kStale: ++result_.stale; break;
      case Outcome::kFailed: ++result_.failed; break;
      default: break;
    }
    result_.written += report.wrote;
    result_.skipped += report.skipped;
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
  bool whole_walk_ = true;  // the plan is a walk of both whole trees
  int32_t stage_done_ = 0;
  std::vector<PackEvent> pending_;
  bool flushing_ = false;
  std::shared_ptr<WorkspaceLint> lint_;  // null: no warnings
  bool seeded_ = false;            // lint_ was seeded from the record
  std::vector<const std::string*> kept_;  // then: the seeded scripts found unchanged (the plan's)
  // and the lines of their texts that their recorded warnings are on
  std::unordered_map<std::string, std::vector<std::pair<int, std::string>>> lines_;
  bool took_ = false;              // lint_'s warnings were taken to the end
  // The walk's plan, and the run's own record. Like the facts, they are
  // freed after the Finished event, when at all: a large one takes a while.
  Plan walked_;
  std::optional<RecordKeeper> keeper_;
  struct Preloaded {
    Result<FileIdentity> identity = FileIdentity{};
    Record record;
    std::optional<std::vector<WorkspaceLint::Seed>> seeds;
  };
  std::future<Preloaded> preloaded_;
  std::optional<std::vector<WorkspaceLint::Seed>> preloaded_seeds_;
  std::unique_ptr<FolderLock> early_lock_;  // taken before the walk, for RunPlan
  // The workspace's lock, kept past an interrupted run's Finished event
  // until its record is written.
  std::unique_ptr<FolderLock> late_lock_;
};

}  // namespace

PackResult RunEngine(Platform& platform, const Workspace& workspace, const PackOptions& options,
                     const EventSink& sink, const Plan* plan, bool locked, bool returns) {
  auto engine = std::make_unique<Engine>(platform, workspace, options, sink);
  PackResult result = engine->Run(plan, locked, returns);
  if (!options.free_at_end) (void)engine.release();  // the process's end takes it back
  return result;
}

}  // namespace varnel
