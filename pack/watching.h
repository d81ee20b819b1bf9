// Watching: a pack that follows the source tree while it is edited.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "pack_run.h"
#include "watch.h"  // platform/: Watcher

namespace varnel {

struct WatchHooks {
  /// After the first pack (`whole` set), and after each batch of changes:
  /// what that pack did. Called on the watching thread.
  std::function<void(const PackResult& result, bool whole)> batch;
  /// Something the user should know once: a folder that cannot be watched,
  /// a limit reached, the source folder gone.
  std::function<void(const std::string& text)> note;
  /// After `batch`: every problem the workspace has now, and every warning,
  /// each list sorted. A batch's problems replace those it had for the files
  /// it packed again or that went away, its warnings those of the files
  /// whose warnings it took (PackResult::warned_files); a whole pack's
  /// replace them all. Called on the watching thread.
  std::function<void(const std::vector<Problem>& problems, const std::vector<Problem>& warnings)>
      outstanding;
  /// Every event of each pack, as PackRun gives them; called on the watching
  /// thread, or one of the workers, one at a time.
  std::function<void(const PackEvent& event)> event;
};

/// How long a burst of changes may go on before it is packed: each change
/// waits this long for the next one, and a burst is cut after kWatchBurstMs.
inline constexpr int kWatchSettleMs = 30;
inline constexpr int kWatchBurstMs = 250;

/// The record a watch keeps from one pack to the next is written once no
/// change has come for kRecordIdleMs after a pack, after a pack that ends
/// kRecordDueMs or more after its first change not yet written, and at the
/// watch's end.
inline constexpr int kRecordIdleMs = 500;
inline constexpr int kRecordDueMs = 10000;

/// How a watch ended.
struct WatchEnd {
  /// The signal that ended it; 0 when it could not start or could not go on
  /// (the source folder went away, notifications failed): a problem handed
  /// to WatchHooks::batch or a note says why.
  int signal = 0;
  bool Failed() const { return signal == 0; }
};

/// Takes the workspace's lock, packs it once (writing only what changes),
/// then, until interrupted (to stop it from another thread: store into
/// `options.interrupt`, then call `watcher.Wake()`), sends every script that `watcher` reports
/// changed through the same unit as a pack. Notifications that were lost
/// bring a whole pack. The record stays in memory meanwhile (see
/// kRecordIdleMs); one not written, as after a crash, costs only compiles.
WatchEnd WatchLoop(Platform& platform, Watcher& watcher, const Workspace& workspace,
                   const PackOptions& options, const WatchHooks& hooks);

/// WatchLoop with the system's notifications on the source folder.
WatchEnd WatchWorkspace(Platform& platform, const Workspace& workspace,
                        const PackOptions& options, const WatchHooks& hooks);

}  // namespace varnel
