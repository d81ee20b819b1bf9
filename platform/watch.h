// Notifications of changes under a folder tree (inotify on Linux,
// ReadDirectoryChangesW on Windows). Nothing polls: a watcher that sees no
// change costs no processor time.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "result.h"

namespace varnel {

struct WatchEvent {
  enum class Kind {
    kFileChanged,  ///< a file was written, created, or renamed or moved to `path`
    kFolderAdded,  ///< a folder was made or moved in at `path`: everything in it is new
    kRemoved,      ///< `path` was deleted or moved away
    kLost,         ///< notifications were lost (a queue overflow): look at the whole tree again
    kRootGone,     ///< the watched folder itself was removed or renamed
    kWarning,      ///< something could not be watched; `path` names it, `message` says why
  };
  Kind kind = Kind::kFileChanged;
  std::string path;     ///< the root as given, followed by the path below it
  std::string message;  ///< for kWarning: what the user is told, once
};

class Watcher {
 public:
  virtual ~Watcher() = default;
  /// Waits up to `timeout_ms` (negative: without limit) for changes and
  /// returns those that came, in order; empty when the time ran out or an
  /// interrupt was caught (see CatchInterrupts in console.h) or Wake() was called.
  /// Folders made or moved in are watched from then on, before their event
  /// is returned.
  virtual Result<std::vector<WatchEvent>> Wait(int timeout_ms) = 0;
  /// Makes a Wait, now or the next one, return at once. Safe from any thread.
  virtual void Wake() = 0;
};

/// Starts watching `root` (ending in a separator) and every folder below it.
/// Folders that cannot be watched come as kWarning events from the first Wait.
Result<std::unique_ptr<Watcher>> WatchTree(const std::string& root);

}  // namespace varnel
