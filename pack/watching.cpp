#include "watching.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>

#include "engine.h"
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

}  // namespace

WatchEnd WatchLoop(Platform& platform, Watcher& watcher, const Workspace& workspace,
                   const PackOptions& given, const WatchHooks& hooks) {
  const WatchEnd failed;
  PackOptions options = given;
  options.mode = PackMode::kPack;
  auto report = [&](const PackResult& result, bool whole) {
    if (hooks.batch) hooks.batch(result, whole);
  };
  auto fail = [&](Problem problem) {
    report(Failed(std::move(problem)), true);
    return failed;
  };
  // The lock is held for as long as the watch goes on.
  Result<std::unique_ptr<FolderLock>> lock = OpenWorkspace(platform, workspace);
  if (!lock) return fail(WorkspaceProblem(workspace, lock.error()));
  const EventSink ignore = [](PackEvent) {};
  PackResult first = RunEngine(platform, workspace, options, ignore, nullptr, true);
  report(first, true);
  if (std::any_of(first.problems.begin(), first.problems.end(),
                  [](const Problem& p) { return p.kind == ProblemKind::kWorkspace; })) {
    return failed;
  }
  while (!Interrupted(options)) {
    Result<std::vector<WatchEvent>> events = watcher.Wait(-1);
    if (!events) {
      if (hooks.note) hooks.note(events.error().Text());
      return failed;
    }
    if (events->empty()) continue;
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
      report(RunEngine(platform, workspace, options, ignore, nullptr, true), true);
      continue;
    }
    Plan plan = batch.MakeBatchPlan();
    if (plan.scripts.empty() && plan.problems.empty()) continue;
    report(RunEngine(platform, workspace, options, ignore, &plan, true), false);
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
