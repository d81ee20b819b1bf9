// Running a pack: what to do (PackOptions), and the run itself (PackRun),
// off the caller's thread, with its events waiting in a queue.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "events.h"
#include "platform.h"
#include "workspace.h"

namespace varnel {

class RecordKeeper;
class WorkspaceLint;

enum class PackMode {
  kPack,    ///< mirror and compile
  kCheck,   ///< compile what a pack would compile, from the source files; write nothing
  kDryRun,  ///< find what a pack would copy, skip and compile; write nothing
  kVerify,  ///< find which files of the data tree a pack would change; write nothing
};

struct PackOptions {
  PackMode mode = PackMode::kPack;
  /// The compiler program, run as `PROGRAM -o FILE FILE`; empty: the built-in
  /// compiler, in this process. See ChooseCompiler().
  std::string compiler;
  int jobs = 0;        ///< units at once; 0: one per processor
  bool strip = false;  ///< chunks without debug information
  /// kPack (and a watch) deletes each data file the record says a pack
  /// mirrored from a source that is gone, when it is as that pack left it,
  /// and the folders a pack made that this leaves empty; kDryRun lists them.
  bool prune = false;
  /// The pack's threads run at a lower priority than the caller's: a window
  /// keeps answering on a machine that is busy with more than the pack.
  bool background = false;
  /// When set, the pack starts no new unit once it holds a non-zero value
  /// (a signal handler stores there), finishes those that run and ends.
  const std::atomic<int>* interrupt = nullptr;
  /// Warnings of the built-in compiler's pack and check (see lint.h).
  bool warnings = true;
  std::vector<std::string> checks_off;  ///< short names of checks turned off
  /// Each warning gets its source line (Problem::excerpt) for the frame under
  /// it; off where nothing shows frames (a report in JSON), which saves
  /// reading every script with a warning again.
  bool excerpts = true;
  /// The facts of the workspace's scripts, kept by a watch between runs;
  /// null: a run keeps its own.
  std::shared_ptr<WorkspaceLint> lint;
  /// The workspace's record, kept by a watch between its packs (kPack), which
  /// writes it when it sees fit; null: a run loads the record and writes it
  /// at its end.
  std::shared_ptr<RecordKeeper> record;
  /// False: what the run held (the plan, the record, the facts) is not freed
  /// but left for the process's end to take back, which is quicker for a
  /// program that ends after one run.
  bool free_at_end = true;
};

/// One pack running on its own thread (and its workers). Events wait in a
/// queue until the caller takes them; the caller may take them at its own
/// pace and from its own thread. Destroying a run waits for its end.
class PackRun {
 public:
  /// Starts the run. `wake`, when given, is called from the run's threads
  /// each time an event arrives in an empty queue: a window posts itself a
  /// message there. It must not call back into the run.
  PackRun(Platform& platform, Workspace workspace, PackOptions options,
          std::function<void()> wake = {});
  ~PackRun();
  PackRun(const PackRun&) = delete;
  PackRun& operator=(const PackRun&) = delete;

  /// The events that arrived, waiting up to `timeout` for at least one.
  /// Empty when none came in time, or after Finished has been taken.
  std::vector<PackEvent> Take(std::chrono::milliseconds timeout);

  /// Whether the Finished event has been taken.
  bool Over() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

/// Runs a pack to its end on the calling thread's behalf, handing every
/// event to `on_event` (when given) on the calling thread, in order.
PackResult RunPack(Platform& platform, const Workspace& workspace, const PackOptions& options,
                   const std::function<void(const PackEvent&)>& on_event = {});

/// Where a compiler program may be named, as the program found them at its
/// start (before it entered the workspace).
struct CompilerSources {
  std::string named;                    ///< the command line's --luac; empty: none
  std::optional<std::string> variable;  ///< the value of VARNEL_LUAC; nothing when unset
  std::string start_folder;             ///< the current folder the program was started in
  std::string program_folder;           ///< the running program's folder (ProgramFolder())
};

/// The compiler program a pack runs, the first there is of: `named`,
/// `variable`, and on Windows a luac.exe in `program_folder` or in the
/// workspace (the current folder). Empty when there is none: the built-in
/// compiler then runs. One rule for a relative name, from either source: it
/// is a path from `start_folder`, the folder the user started the program in
/// (a bare name too: PATH is not searched).
std::string ChooseCompiler(Platform& platform, const CompilerSources& sources);

}  // namespace varnel
