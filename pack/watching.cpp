#include "watching.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string_view>

#include "engine.h"
#include "keeper.h"
#include "lint.h"
#include "names.h"
#include "plan.h"
#include "problems.h"

namespace varnel {
namespace {

using Clock = std::chrono::steady_clock;

bool Interrupted(const PackOptions& options) {
  return options.interrupt && options.interrupt->load() != 0;
}

PackResult Failed(Problem problem) {
  PackResult result;
  result.problems.push_back(std::move(problem));
  return result;
}

// The scripts a batch of notifications asks to pack again (paths relative to
// the source folder), or nothing with `whole` set when only a whole pack can
// tell.
class Batch {
 public:
  Batch(Platform& platform, const Workspace& workspace, const PackOptions& options)
      : platform_(platform), workspace_(workspace), options_(options) {}

  // False when watching cannot go on.
  bool Add(const WatchEvent& event, const WatchHooks& hooks) {
    const std::string& root = workspace_.source_dir;
    const std::string relative =
        event.path.rfind(root, 0) == 0 ? event.path.substr(root.size()) : std::string();
    switch (event.kind) {
      case WatchEvent::Kind::kFileChanged:
      case WatchEvent::Kind::kRemoved:
        if (!relative.empty()) last_[relative] = event.kind;
        return true;
      case WatchEvent::Kind::kFolderAdded:
        if (!relative.empty()) folders_.push_back(NormalizeDir(relative));
        return true;
      case WatchEvent::Kind::kLost:
        whole_ = true;
        return true;
      case WatchEvent::Kind::kWarning:
        if (hooks.note) hooks.note(event.message.empty() ? event.path : event.message);
        return true;
      case WatchEvent::Kind::kRootGone:
        if (hooks.note)
          hooks.note(root + ": the source folder was removed or renamed; watching ends");
        return false;
    }
    return true;
  }

  bool whole() const { return whole_; }

  // The source paths of the files removed or moved out.
  std::vector<std::string> Removed() const {
    std::vector<std::string> removed;
    for (const auto& [relative, kind] : last_)
      if (kind == WatchEvent::Kind::kRemoved) removed.push_back(workspace_.source_dir + relative);
    return removed;
  }

  // Whether `problem` is about a file this batch packs again or that went
  // away, or a folder below one moved in.
  bool Covers(const Problem& problem) const {
    const std::string& root = workspace_.source_dir;
    if (problem.file.rfind(root, 0) != 0) return false;
    const std::string relative = problem.file.substr(root.size());
    if (last_.count(relative)) return true;
    return std::any_of(folders_.begin(), folders_.end(), [&](const std::string& folder) {
      return NormalizeDir(relative).rfind(folder, 0) == 0;
    });
  }

  // The plan of the scripts changed or moved in.
  Plan MakeBatchPlan() {
    Plan plan;
    std::map<std::string, int> folders;
    auto add = [&](const std::string& relative) {
      const std::string name = NameOf(relative);
      if (!IsScriptName(name) || IsSettingsName(name)) return;
      const std::string folder = relative.substr(0, relative.rfind(kNativeSeparator) + 1);
      auto [it, added] = folders.try_emplace(folder, static_cast<int>(plan.folders.size()));
      if (added) plan.folders.push_back(workspace_.data_dir + folder);
      plan.scripts.push_back({workspace_.source_dir + relative, workspace_.data_dir + relative,
                              it->second});
    };
    for (const auto& [relative, kind] : last_)
      if (kind == WatchEvent::Kind::kFileChanged) add(relative);
    // What was deleted or moved away; a path inside a folder that went too is
    // that folder's.
    for (const auto& [relative, kind] : last_)
      if (kind == WatchEvent::Kind::kRemoved) plan.removed.push_back(relative);
    std::vector<std::string> roots;
    for (const std::string& relative : plan.removed) {
      const bool inside = std::any_of(plan.removed.begin(), plan.removed.end(), [&](const auto& r) {
        return relative.size() > r.size() && relative.rfind(r, 0) == 0 &&
               relative[r.size()] == kNativeSeparator;
      });
      if (!inside) roots.push_back(relative);
    }
    plan.removed = std::move(roots);
    // A folder made or moved in: everything in it is new.
    for (const std::string& folder : folders_) {
      Workspace inside{workspace_.name, workspace_.data_dir + folder,
                       workspace_.source_dir + folder, workspace_.folder};
      Plan found = MakePlan(platform_, inside, options_.interrupt);
      for (Problem& problem : found.problems) plan.problems.push_back(std::move(problem));
      for (size_t i = 0; i < found.mirrored; ++i)
        add(found.scripts[i].source.substr(workspace_.source_dir.size()));
    }
    // The same script may come from both.
    std::sort(plan.scripts.begin(), plan.scripts.end(),
              [](const PlannedScript& a, const PlannedScript& b) { return a.source < b.source; });
    plan.scripts.erase(std::unique(plan.scripts.begin(), plan.scripts.end(),
                                   [](const PlannedScript& a, const PlannedScript& b) {
                                     return a.source == b.source;
                                   }),
                       plan.scripts.end());
    plan.mirrored = plan.scripts.size();
    return plan;
  }

 private:
  Platform& platform_;
  const Workspace& workspace_;
  const PackOptions& options_;
  std::map<std::string, WatchEvent::Kind> last_;  // the last word on each file
  std::vector<std::string> folders_;
  bool whole_ = false;
};

// One line for each path of `removed` (relative to the source folder) whose
// recorded data files the batch's `result` names: what became of them. Those
// named are taken out of the result.
std::vector<std::string> RemovalLines(const Workspace& workspace,
                                      const std::vector<std::string>& removed,
                                      PackResult& result) {
  std::vector<std::string> lines;
  for (const std::string& relative : removed) {
    const std::string source = workspace.source_dir + relative;
    const std::string data = workspace.data_dir + relative;
    const std::string folder_data = data + kNativeSeparator;
    int deleted = 0, kept = 0, left = 0;
    bool folder = false;
    std::erase_if(result.pruned, [&](const Pruned& item) {
      const bool file = item.source == source ||
                        item.source.rfind(source + kNativeSeparator, 0) == 0;
      if (!file) return item.source.empty() && item.data.rfind(folder_data, 0) == 0;
      folder |= item.source != source;
      deleted += item.action == Pruned::Action::kDeleted;
      kept += item.action == Pruned::Action::kKept;
      left += item.action == Pruned::Action::kLeft;
      return true;
    });
    const int scripts = deleted + kept + left;
    if (scripts == 0) continue;
    const std::string head = folder ? source + kNativeSeparator + " removed; " + folder_data
                                    : source + " removed; " + data;
    const std::string count = std::to_string(scripts) + (scripts == 1 ? " script" : " scripts");
    if (left > 0)
      lines.push_back(head + " kept (use --prune to remove it)");
    else if (kept == 0)
      lines.push_back(folder ? head + ": " + count + " deleted" : head + " deleted");
    else if (deleted == 0)
      lines.push_back(head + (folder ? ": " + count : std::string()) +
                      " kept: changed after the last pack");
    else
      lines.push_back(head + ": " + std::to_string(deleted) + " deleted, " +
                      std::to_string(kept) + " kept (changed after the last pack)");
  }
  return lines;
}

}  // namespace

WatchEnd WatchLoop(Platform& platform, Watcher& watcher, const Workspace& workspace,
                   const PackOptions& given, const WatchHooks& hooks) {
  const WatchEnd failed;
  PackOptions options = given;
  options.mode = PackMode::kPack;
  // Each batch's warnings are weighed against the whole workspace's facts.
  if (options.warnings && !options.lint) options.lint = std::make_shared<WorkspaceLint>();
  std::vector<Problem> outstanding;  // the workspace's problems now
  std::vector<Problem> outstanding_warnings;  // and its warnings
  // Takes in a pack's warnings: a whole pack's replace them all, a batch's
  // those of the files whose warnings it took. True when that changed them:
  // a file taken with some, or taken again with none (or gone) that had some.
  auto take_warnings = [&](const PackResult& result, bool whole) {
    bool changed = !result.warnings.empty();
    if (whole) {
      changed |= !outstanding_warnings.empty();
      outstanding_warnings = result.warnings;
      return changed;
    }
    const std::set<std::string_view> taken(result.warned_files.begin(), result.warned_files.end());
    changed |= std::erase_if(outstanding_warnings,
                             [&](const Problem& w) { return taken.count(w.file) != 0; }) != 0;
    // both in order: merged, not sorted again
    const auto kept = static_cast<std::ptrdiff_t>(outstanding_warnings.size());
    outstanding_warnings.insert(outstanding_warnings.end(), result.warnings.begin(),
                                result.warnings.end());
    std::inplace_merge(outstanding_warnings.begin(), outstanding_warnings.begin() + kept,
                       outstanding_warnings.end(), ProblemBefore);
    return changed;
  };
  auto report = [&](const PackResult& result, bool whole, const Batch* batch = nullptr) {
    if (hooks.batch) hooks.batch(result, whole);
    if (whole || !batch) {
      outstanding = result.problems;
    } else {
      std::erase_if(outstanding, [&](const Problem& p) { return batch->Covers(p); });
      outstanding.insert(outstanding.end(), result.problems.begin(), result.problems.end());
      SortProblems(outstanding);
      outstanding.erase(std::unique(outstanding.begin(), outstanding.end()), outstanding.end());
    }
    (void)take_warnings(result, whole || !batch);
    if (hooks.outstanding) hooks.outstanding(outstanding, outstanding_warnings);
  };
  auto fail = [&](Problem problem) {
    report(Failed(std::move(problem)), true);
    return failed;
  };
  // The lock is held for as long as the watch goes on.
  Result<std::unique_ptr<FolderLock>> lock = OpenWorkspace(platform, workspace);
  if (!lock) return fail(WorkspaceProblem(workspace, lock.error()));
  const EventSink forward = [&hooks](PackEvent event) {
    if (hooks.event) hooks.event(event);
  };
  // The record, loaded once and written when the watch is idle: a pack that
  // waited for it would keep the next save waiting.
  options.record = std::make_shared<RecordKeeper>(platform, workspace);
  // When a pack first changed the record since it was last written, or
  // tried: nothing while there is nothing to write.
  std::optional<Clock::time_point> unsaved_since;
  bool unwritten_told = false;
  auto write_record = [&] {
    unsaved_since.reset();
    Result<> saved = options.record->Save();
    if (saved || unwritten_told || !hooks.note) return;
    unwritten_told = true;
    const Problem problem =
        FileProblem(ProblemKind::kFile, RecordPath(workspace), saved.error(), ", not written");
    hooks.note(problem.file + ": " + problem.message);
  };
  auto after_pack = [&] {
    if (!options.record->Unsaved()) return;
    if (!unsaved_since) unsaved_since = Clock::now();
    else if (Clock::now() - *unsaved_since >= std::chrono::milliseconds(kRecordDueMs))
      write_record();
  };
  // However the watch ends, under its lock.
  struct AtEnd {
    std::function<void()> run;
    ~AtEnd() { run(); }
  } at_end{write_record};
  PackResult first = RunEngine(platform, workspace, options, forward, nullptr, true);
  report(first, true);
  after_pack();
  if (std::any_of(first.problems.begin(), first.problems.end(),
                  [](const Problem& p) { return p.kind == ProblemKind::kWorkspace; })) {
    return failed;
  }
  while (!Interrupted(options)) {
    const bool idle_write = unsaved_since.has_value();
    Result<std::vector<WatchEvent>> events = watcher.Wait(idle_write ? kRecordIdleMs : -1);
    if (!events) {
      if (hooks.note) hooks.note(events.error().Text());
      return failed;
    }
    if (events->empty()) {
      if (idle_write) write_record();
      continue;
    }
    // A burst of saves is packed once, for its final content.
    Batch batch(platform, workspace, options);
    const Clock::time_point cut = Clock::now() + std::chrono::milliseconds(kWatchBurstMs);
    for (;;) {
      for (const WatchEvent& event : *events)
        if (!batch.Add(event, hooks)) {
          return failed;
        }
      if (Interrupted(options) || Clock::now() >= cut) break;
      events = watcher.Wait(kWatchSettleMs);
      if (!events || events->empty()) break;
    }
    if (Interrupted(options)) break;
    if (batch.whole()) {
      report(RunEngine(platform, workspace, options, forward, nullptr, true), true);
      after_pack();
      continue;
    }
    Plan plan = batch.MakeBatchPlan();
    if (options.lint)
      for (const std::string& file : batch.Removed()) options.lint->Forget(file);
    // A removed script takes its problems with it, though nothing is packed.
    const bool covers = std::any_of(outstanding.begin(), outstanding.end(),
                                    [&](const Problem& p) { return batch.Covers(p); });
    if (plan.scripts.empty() && plan.problems.empty() && plan.removed.empty() && !covers) continue;
    PackResult result = RunEngine(platform, workspace, options, forward, &plan, true);
    after_pack();
    for (const std::string& line : RemovalLines(workspace, plan.removed, result))
      if (hooks.note) hooks.note(line);
    // Deletions alone were not a pack, unless they changed the problems or
    // the warnings.
    if (!plan.scripts.empty() || !plan.problems.empty() || !result.problems.empty() ||
        !result.pruned.empty() || covers)
      report(result, false, &batch);
    else if (take_warnings(result, false)) {
      if (hooks.batch) hooks.batch(result, false);
      if (hooks.outstanding) hooks.outstanding(outstanding, outstanding_warnings);
    }
  }
  return {options.interrupt ? options.interrupt->load() : 0};
}

WatchEnd WatchWorkspace(Platform& platform, const Workspace& workspace,
                        const PackOptions& options, const WatchHooks& hooks) {
  Result<std::unique_ptr<Watcher>> watcher = WatchTree(workspace.source_dir);
  if (!watcher) {
    Problem problem = watcher.missing()
                          ? NoSourceProblem(workspace)
                          : FileProblem(ProblemKind::kWorkspace, workspace.source_dir,
                                        watcher.error(), ", cannot be watched");
    if (hooks.batch) hooks.batch(Failed(std::move(problem)), true);
    return {};
  }
  return WatchLoop(platform, **watcher, workspace, options, hooks);
}

}  // namespace varnel
