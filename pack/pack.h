// pack/: the pack engine, on top of platform/.
//
// A pack mirrors every .lua file of the source tree into the data tree and
// leaves each .lua file of the data tree as a compiled Lua 5.0 chunk. One walk
// of both trees gives a plan; each script of the plan then goes through one
// unit of work on the worker threads; the caller follows along through typed
// events and gets a PackResult at the end. Checking, a dry run and verifying
// are other ways of running the same plan.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "platform.h"

namespace varnel {

/// The folder that holds the source and data trees.
struct Workspace {
  std::string name;        ///< what a window's title calls it: "Local"
  std::string data_dir;    ///< ends in a separator
  std::string source_dir;  ///< ends in a separator
};

/// The folder names and workspace name the programs use.
#ifdef _WIN32
inline constexpr const char* kDataFolder = "data\\";
inline constexpr const char* kSourceFolder = "source\\";
#else
inline constexpr const char* kDataFolder = "data/";
inline constexpr const char* kSourceFolder = "source/";
#endif
inline constexpr const char* kWorkspaceName = "Local";

/// The workspace the programs pack: "Local", data/ and source/ of the
/// current folder.
Workspace LocalWorkspace();

enum class ProblemKind {
  kCompile,    ///< the compiler rejected the script (line and message are its own)
  kFile,       ///< a file could not be read, written or deleted, or is not a regular file
  kFolder,     ///< a folder could not be listed or made
  kCompiler,   ///< a compiler program could not be found, started, or failed without a chunk
  kWorkspace,  ///< the workspace as a whole: no source folder, or another pack holds it
};

/// One thing that went wrong.
struct Problem {
  ProblemKind kind = ProblemKind::kFile;
  std::string file;         ///< the file to fix: the source file of a mirrored script
  std::string compiled_as;  ///< the path the compiler was given, when it differs from `file`
  int line = 0;             ///< 0 when there is none
  std::string message;      ///< plain words, without the file and line
  std::string details;      ///< further output of a compiler program, if any
  bool operator==(const Problem&) const = default;
};

/// Problems in the order every route reports them: by file, then line.
void SortProblems(std::vector<Problem>& problems);

/// "FILE:LINE: message" (or "FILE: message"), followed, when the script was
/// compiled under another name, by "  (compiled as PATH)" and by further
/// output, each on its own line indented by two blanks.
std::string DescribeProblem(const Problem& problem);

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
  /// The pack's threads run at a lower priority than the caller's: a window
  /// keeps answering on a machine that is busy with more than the pack.
  bool background = false;
  /// When set, the pack starts no new unit once it holds a non-zero value
  /// (a signal handler stores there), finishes those that run and ends.
  const std::atomic<int>* interrupt = nullptr;
};

/// What a pack is doing. Stages come in this order, each only when it runs.
enum class Stage {
  kListing,    ///< walking both trees
  kPacking,    ///< the built-in route: each script mirrored and compiled in one unit
  kCopying,    ///< a compiler program's route: each script mirrored
  kCompiling,  ///< a compiler program's route: the program run on each script
  kChecking,   ///< kCheck: each script compiled, nothing written
  kVerifying,  ///< kVerify and kDryRun: each script looked at, nothing written
};

/// What became of one script.
enum class Outcome {
  kCompiled,    ///< data/ now holds its chunk (written, or already there)
  kCopied,      ///< already a chunk: data/ holds a copy of it
  kFailed,      ///< it has a problem
  kUnchanged,   ///< kVerify: data/ already holds what a pack writes
  kStale,       ///< kVerify: a pack would change it; see ScriptDone::reason
  kToCompile,   ///< kDryRun: a pack would compile it
  kSkipped,     ///< interrupted before it was done
};

/// One item of a dry run's listing, in the pack's order.
struct PlanLine {
  enum class Action { kCopy, kSkip, kCompile } action;
  std::string from;  ///< kCopy: source path; kSkip: the settings file; kCompile: data path
  std::string to;    ///< kCopy: data path
};

struct PackResult {
  int32_t scripts = 0;    ///< scripts in the plan (mirrored and data-only)
  int32_t compiled = 0;   ///< chunks made (or verified) from text
  int32_t copied = 0;     ///< already chunks in source/, copied as they are
  int32_t written = 0;    ///< files of data/ that were written
  int32_t stale = 0;      ///< kVerify: files a pack would change
  int32_t done = 0;       ///< units finished
  std::vector<Problem> problems;  ///< sorted (SortProblems)
  std::vector<PlanLine> plan;     ///< kDryRun: what a pack would do
  int interrupt = 0;      ///< the signal that ended it early, 0 when it ran to the end
  std::chrono::milliseconds elapsed{0};
  bool Interrupted() const { return interrupt != 0; }
};

namespace event {
/// The workspace is being packed (first event of every run).
struct Started { std::string workspace_name; };
/// A stage begins; `total` units will follow in it (0 when unknown).
struct StageStarted { Stage stage; int32_t total; };
/// The walk (Stage::kListing) lists `folder` now: how far a long walk has
/// come before any script is known.
struct Listing { std::string folder; };
/// A unit ended. `path` is the script's data path, `source` its source path
/// (empty for a script found only in data/); `done` counts from 1 in its stage.
struct ScriptDone {
  Stage stage;
  std::string path;
  std::string source;
  Outcome outcome;
  std::string reason;  ///< kStale: why a pack would change it
  int32_t done;
};
/// A problem, as soon as it is found (the result holds them all, sorted).
struct ProblemFound { Problem problem; };
/// The last event of a run.
struct Finished { PackResult result; };
}  // namespace event

using PackEvent = std::variant<event::Started, event::StageStarted, event::ScriptDone,
                               event::ProblemFound, event::Finished, event::Listing>;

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

/// Makes the data folder of `workspace`; the error when it cannot be made.
Result<> MakeDataFolder(Platform& platform, const Workspace& workspace);

/// The compiler program a pack runs, the first there is of: `named` (the
/// command line's --luac), the environment variable VARNEL_LUAC, and on
/// Windows a luac.exe beside the running program or in the current folder.
/// Empty when there is none: the built-in compiler then runs. The name is
/// returned as given; a relative one is a path from the current folder (a
/// bare name too: PATH is not searched).
std::string ChooseCompiler(Platform& platform, const std::string& named);

}  // namespace varnel
